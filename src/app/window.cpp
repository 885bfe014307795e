#include "app/window.hpp"

namespace app {

// The window runtime is not part of this build yet; say so plainly rather than hang.
std::string runWindow(bool) {
  return "the desktop window is not available in this build; start with -b and open "
         "http://localhost:20731/resources/web/ in a browser";
}

}  // namespace app
