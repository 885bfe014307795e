// Windows has no sealed in-memory file worth sending from: embedded files are sent from the
// program's memory.
#include "resources/sealedfile.hpp"

namespace resources {

int sealedCopy(std::string_view) { return -1; }

}  // namespace resources
