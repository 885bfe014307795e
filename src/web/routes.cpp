#include "web/routes.hpp"

#include "web/discovery_status.hpp"
#include "web/export.hpp"
#include "web/handlers.hpp"
#include "web/probe.hpp"

namespace web {

std::vector<Route> apiRoutes() {
  return {
      {"GET", "/discovery_list", discoveryList},
      {"GET", "/discovery_status", discoveryStatus},
      {"GET", "/get_config", getCEConfig},
      {"POST", "/update_config", updateCEConfig},
      {"GET", "/probe", probe},
      {"POST", "/export", exportFile},
  };
}

}  // namespace web
