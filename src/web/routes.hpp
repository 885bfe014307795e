// The API routes of the local service.
#pragma once

#include <vector>

#include "web/http.hpp"

namespace web {

// In registration order; every other path goes to the static delivery.
std::vector<Route> apiRoutes();

}  // namespace web
