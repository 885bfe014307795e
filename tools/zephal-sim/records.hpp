// What the simulated client holds: its discovery record and its two configuration records.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "options.hpp"

namespace zsim {

using Record = nlohmann::ordered_json;  // keeps members in the order the client got them

// The announced record as compact JSON, fields in wire order, empty name and address left out.
struct Announced {
  std::string role, friendlyName, uuid, version, buildDate, runtime, address, platform, arch, mac,
      startedOn;
};
std::string infoJson(const Announced& info);
Announced announcedFrom(const Options& o);

// Realistic records of an unlinked client, as a fresh installation would hold them.
Record defaultWinCERecord(const Options& o);
Record defaultDesktopRecord(const Options& o);

// Both records, in memory and optionally in a file of the form {"wince":{…},"desktop":{…}}.
class Store {
 public:
  Store(std::string file, Record wince, Record desktop);
  // Reads the file when it exists, otherwise writes it; throws std::runtime_error on failure.
  void open();
  const Record& wince() const { return wince_; }
  const Record& desktop() const { return desktop_; }
  // Replace a record and save; the error text, empty on success (the record stays replaced
  // in memory either way).
  std::string setWince(Record r);
  std::string setDesktop(Record r);
  const std::string& file() const { return file_; }

 private:
  std::string save();
  std::string file_;
  Record wince_, desktop_;
};

// Compact JSON text of a record; invalid UTF-8 becomes U+FFFD.
std::string dumpRecord(const Record& r);
// UTF-8 to GBK (code page 936); characters GBK lacks become its substitution byte.
std::string toGBK(std::string_view utf8);

}  // namespace zsim
