// placeholder until the embedded stores land
#include "resources/assets.hpp"
namespace resources {
std::shared_ptr<const web::FileTree> assets() { return nullptr; }
}  // namespace resources
