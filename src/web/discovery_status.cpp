#include "web/discovery_status.hpp"

#include <unordered_map>

#include "discovery/registry.hpp"
#include "web/response.hpp"

namespace web {

void writeDiscoveryStatus(utils::JsonWriter& w, const discovery::PassStatus& pass,
                          const std::vector<discovery::Info>& zephals) {
  std::unordered_map<std::string_view, std::int64_t> heardThrough;
  for (const auto& info : zephals) ++heardThrough[info.Interface];
  w.beginObject().key("interfaces").beginArray();
  for (const auto& i : pass.interfaces) {
    const auto n = heardThrough.find(i.name);
    w.beginObject()
        .key("name").string(i.name)
        .key("address").string(i.address)
        .key("listening").boolean(i.listening)
        .key("clients").integer(n == heardThrough.end() ? 0 : n->second)
        .endObject();
  }
  w.endArray().key("problem").string(pass.problem).key("clients").beginArray();
  for (const auto& info : zephals) {
    // Whole seconds: the fraction of a receive time says nothing to a reader.
    discovery::Time heard = info.HeardAt;
    heard.nanos = 0;
    w.beginObject()
        .key("address").string(info.Address)
        .key("interface").string(info.Interface)
        .key("last_seen").string(discovery::formatTime(heard))
        .endObject();
  }
  w.endArray().endObject();
}

boost::asio::awaitable<void> discoveryStatus(const Request& r, Reply& w) {
  // The same copy and order as /discovery_list, so both name the same clients.
  std::vector<discovery::Info> zephals = discovery::Discovered("zephal");
  discovery::sortNewestFirst(zephals);
  const discovery::PassStatus pass = discovery::passState().snapshot();
  writeJSONWith(w, r, [&](utils::JsonWriter& j) {
    j.beginObject().key("success").boolean(true).key("data");
    writeDiscoveryStatus(j, pass, zephals);
    j.endObject();
  });
  co_return;
}

}  // namespace web
