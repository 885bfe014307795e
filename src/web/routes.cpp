#include "web/routes.hpp"

namespace web {

std::vector<Route> apiRoutes() {
  return {
      // One line per route: {"GET", "/discovery_list", discoveryList},
  };
}

}  // namespace web
