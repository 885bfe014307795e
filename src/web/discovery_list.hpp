// The reply shape of GET /discovery_list.
#pragma once

#include <vector>

#include "discovery/info.hpp"
#include "utils/json.hpp"

namespace web {

// The `data` of /discovery_list: {"zephals":[…]}, or {"zephals":null} when there are none.
void writeZephals(utils::JsonWriter& w, const std::vector<discovery::Info>& zephals);

}  // namespace web
