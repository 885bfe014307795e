// Command line of the Zephal client simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

struct Options {
  // Who it is and what it announces.
  std::string bind = "127.0.0.1";
  std::string role = "zephal";
  std::string name = "zephal-sim";
  std::string mac;   // default: derived from the announcing address
  std::string uuid;  // default: derived from the MAC
  std::string platform = "linux";
  std::string arch = "amd64";
  std::string version = "v1.4.2";
  std::string buildDate = "2022-11-18 09:30:12 +0800 CST";
  std::string runtime;    // default: the compiler that built the simulator
  std::string startedOn;  // default: now, local time with its offset
  std::optional<std::string> address;
  std::optional<std::string> rawPayload;
  int intervalMs = 1000;
  bool announce = true;
  bool serve = true;
  int swarm = 0;
  std::string swarmBase = "127.1.0.1";

  std::uint16_t cePort = 8888;
  std::uint16_t httpPort = 10102;
  std::string store;

  // WinCE configuration port behaviour.
  std::optional<std::string> ceFailSet;
  int ceDelayMs = 0;
  int ceOtherFirst = 0;
  bool ceCloseWithoutAnswer = false;
  int ceReplySize = 0;
  bool ceGetGbk = false;

  // Desktop endpoint behaviour.
  bool dataObject = false;
  std::optional<std::string> httpFail;
  int httpStatus = 200;
  int httpDelayMs = 0;
};

// What the command line asks for: run with `options`, or print `text` and exit with `exitCode`.
struct ParseResult {
  Options options;
  std::optional<int> exitCode;
  std::string text;
};

ParseResult parseOptions(const std::vector<std::string>& args);

// Fills in the defaults that depend on other options (MAC, serial, start time, runtime).
void completeDefaults(Options& o);

// RFC 3339 text of the current time in the local zone, nanoseconds with trailing zeros dropped.
std::string nowRfc3339();

}  // namespace zsim
