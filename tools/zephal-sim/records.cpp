/*
 * Builds what the simulated client announces and holds: the announced record as JSON, the default
 * WinCE and desktop configuration records, and a Store keeping both records in memory and, when a
 * file name is given, in a JSON file. Store::open must run before the records are trusted, since
 * it replaces the constructor's defaults with any objects found in the file or writes the file
 * when it is missing or empty. Each setter replaces one record and then rewrites the whole file
 * through save. dumpRecord and toGBK turn records into the text sent to clients.
 */
#include "records.hpp"

#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "utils/json.hpp"

namespace zsim {

std::string infoJson(const Announced& i) {
  std::string out;
  // The writer appends straight into `out`, so the text is only complete after endObject closes
  // the object.
  utils::JsonWriter w(out);
  w.beginObject().key("role").string(i.role);
  if (!i.friendlyName.empty()) w.key("friendly_name").string(i.friendlyName);
  w.key("uuid").string(i.uuid).key("version").string(i.version);
  w.key("build_date").string(i.buildDate).key("runtime").string(i.runtime);
  if (!i.address.empty()) w.key("address").string(i.address);
  w.key("platform").string(i.platform).key("arch").string(i.arch).key("mac").string(i.mac);
  w.key("started_on").string(i.startedOn).endObject();
  return out;
}

Announced announcedFrom(const Options& o) {
  // An absent address becomes the empty string, which infoJson then leaves out of the
  // announcement.
  return Announced{o.role,    o.name,          o.uuid,     o.version, o.buildDate, o.runtime,
                   o.address.value_or(""), o.platform, o.arch,    o.mac,       o.startedOn};
}

Record defaultWinCERecord(const Options& o) {
  // Adapter #0 on the plant network by DHCP, adapter #1 fixed towards the machine; the
  // collector starts with the device. Not yet linked: no server, no token.
  return Record{
      {"uuid", o.uuid},
      {"token", ""},
      {"address", ""},
      {"port", "9883"},
      {"loglevel", 2},
      {"managed_nic0", 1},
      {"managed_nic1", 1},
      {"nic0_network_type", "dhcp"},
      {"nic0_ip_address", ""},
      {"nic0_netmask", ""},
      {"nic0_gateway", ""},
      {"nic0_dns", ""},
      {"nic1_network_type", "static"},
      {"nic1_ip_address", "192.168.10.20"},
      {"nic1_netmask", "255.255.255.0"},
      {"nic1_gateway", "192.168.10.1"},
      {"nic1_dns", "192.168.10.1"},
      {"program0", "\\Storage Card\\Zephal\\collector.exe"},
      {"program1", "\\Windows\\explorer.exe"},
      {"program2", ""},
      // kept by the client but not shown by the assistant: must come back unchanged
      {"watchdog_seconds", 30},
  };
}

Record defaultDesktopRecord(const Options& o) {
  return Record{
      {"client",
       {{"friendly_name", o.name},
        {"serial", o.uuid},
        {"enable_time_sync", true},
        {"enable_compression", true},
        {"disable_offline_cache", false},
        {"offline_cache_limit", 1024},
        {"encoding", ""},
        {"drop_storage", false},
        {"virtual_nodes", false},
        {"auto_update", true}}},
      {"message_queue",
       {{"address", ""}, {"port", "9883"}, {"token", ""}, {"use_ssl", false}, {"insecure_ssl", false},
        {"debug", false}}},
      {"vnc", {{"embedded_server", true}, {"port", 5900}, {"password", "zephal"}}},
      {"development", {{"profiling", ""}, {"log_file", "zephal.log"}, {"log_level", 4}}},
      {"canbus",
       {{"enabled", false}, {"interface", "can0"}, {"auto_setup", false}, {"bitrate", 500000},
        {"processors", ""}}},
  };
}

Store::Store(std::string file, Record wince, Record desktop)
    : file_(std::move(file)), wince_(std::move(wince)), desktop_(std::move(desktop)) {}

void Store::open() {
  // Without a file name the store lives only in memory; save likewise does nothing and reports
  // success.
  if (file_.empty()) return;
  std::error_code ec;
  // A missing or empty file (as mktemp leaves it) starts from the defaults.
  if (!std::filesystem::exists(file_, ec) || std::filesystem::file_size(file_, ec) == 0) {
    // A file that cannot be created makes open fail, so the simulator does not run with a store it
    // cannot keep.
    if (auto err = save(); !err.empty()) throw std::runtime_error(err);
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + file_);
  // Parsing without exceptions yields a discarded value on malformed text, which is not an object,
  // so malformed files fail here with the "not a JSON object" message.
  Record doc = Record::parse(text.str(), nullptr, false);
  if (!doc.is_object()) throw std::runtime_error(file_ + ": not a JSON object");
  // A member that is missing keeps its default; one of the wrong kind is an error, so a
  // mistyped file is not silently replaced on the next write.
  for (auto [key, target] : {std::pair{"wince", &wince_}, std::pair{"desktop", &desktop_}}) {
    if (!doc.contains(key)) continue;
    // The whole member replaces the default; members of the default that the file lacks are not
    // merged back in.
    if (!doc[key].is_object()) throw std::runtime_error(file_ + ": \"" + key + "\" is not an object");
    *target = doc[key];
  }
}

std::string Store::setWince(Record r) {
  wince_ = std::move(r);
  return save();
}

std::string Store::setDesktop(Record r) {
  desktop_ = std::move(r);
  return save();
}

std::string Store::save() {
  if (file_.empty()) return {};
  // Written beside and renamed, so a reader never sees half a file.
  const std::string tmp = file_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing, so a stored record
    // can always be saved.
    out << Record{{"wince", wince_}, {"desktop", desktop_}}.dump(2, ' ', false,
                                                                   Record::error_handler_t::replace)
        << '\n';
    // Returning before the rename leaves the previous file intact.
    if (!out.flush()) return "cannot write " + tmp;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file_, ec);
  if (ec) return "cannot replace " + file_ + ": " + ec.message();
  return {};
}

std::string dumpRecord(const Record& r) {
  // An indent of -1 gives single-line output with no spaces.
  return r.dump(-1, ' ', false, Record::error_handler_t::replace);
}

std::string toGBK(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // The first call passes no buffer and only measures the GBK length; a nonzero result is reported
  // as U_BUFFER_OVERFLOW_ERROR, which is expected here rather than a failure.
  const int32_t need =
      ucnv_convert("GBK", "UTF-8", nullptr, 0, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // On any real conversion error the UTF-8 bytes are returned unchanged rather than an empty
  // string.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(utf8);
  // For empty input the measured length is zero, so the result is an empty string.
  std::string out(static_cast<size_t>(need), '\0');
  status = U_ZERO_ERROR;
  ucnv_convert("GBK", "UTF-8", out.data(), need, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

}  // namespace zsim
