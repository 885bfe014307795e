/*
 * Turns the command line into Options and fills in the defaults that derive from other values.
 * parseOptions looks each argument up in three tables: options that need a value, options whose
 * value may be left out, and bare flags. Their setters write straight into the result's options. A
 * bad argument becomes exit code 2 with a message, and help becomes exit code 0 with the usage
 * text; run only proceeds when neither is set. completeDefaults must run once bind is final,
 * because the MAC is derived from bind and the serial from the MAC, and nowRfc3339 supplies the
 * start time it fills in.
 */
#include "options.hpp"

#include <arpa/inet.h>
#include <time.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace zsim {

namespace {

constexpr const char* helpText = R"(Usage: zephal-sim [OPTION]...
Simulates a Zephal client for testing the assistant without hardware: announces its
discovery record on 239.255.255.250:9999, serves the WinCE configuration port and the
desktop configuration endpoint. Runs until SIGINT or SIGTERM, then exits 0. Prints a
summary and a line starting with "zephal-sim: ready" once all its sockets are bound.

Identity and announcements:
  --bind ADDR            address it announces from and serves on (default 127.0.0.1)
  --role TEXT            announced role (default zephal)
  --name TEXT            friendly name (default zephal-sim; empty leaves it out)
  --mac TEXT             MAC as announced (default 025a + the bind address in hex)
  --uuid TEXT            serial (default ZS + the MAC in upper case)
  --platform NAME        wince|windows|linux|darwin, or any text (default linux)
  --arch NAME            architecture (default amd64)
  --version TEXT         client version (default v1.4.2)
  --build-date TEXT      build date text
  --runtime TEXT         runtime text (default the simulator's compiler)
  --started-on TEXT      started_on, sent as given (default now, local offset)
  --address TEXT         announced address (default left out)
  --raw-payload TEXT     announce exactly TEXT instead of the record
  --interval-ms N        time between announcements (default 1000)
  --no-announce          do not announce
  --swarm N              announce N distinct clients (names NAME-1..., distinct MACs and
                         serials) from N loopback addresses from --swarm-base on, sends
                         spread over the interval; the ports are still served once, on --bind
  --swarm-base ADDR      first swarm address (default 127.1.0.1)

Serving:
  --no-serve             serve neither port
  --ce-port N            WinCE configuration port (default 8888; 0 picks a free one)
  --http-port N          desktop configuration endpoint (default 10102; 0 picks a free one)
  --store FILE           keep both records in FILE: read at start (written with the
                         defaults when missing), rewritten after every change

WinCE configuration port (one JSON command per read, one reply per write):
  --ce-fail-set [MSG]    answer set_config with success false and MSG (default 配置失败)
  --ce-delay-ms N        wait N ms before every reply
  --ce-other-cmd-first [N]
                         on each connection send N replies of cmd "heartbeat" (default 1)
                         before the real answer: get_config gets one per command and its
                         answer when it asks again; any other command gets all N, 100 ms
                         apart, then its answer
  --ce-close-without-answer
                         read the command and close the connection
  --ce-reply-size N      pad every reply to exactly N bytes where possible (reply member
                         "padding"); 4096 is the largest reply the assistant reads whole
  --ce-get-gbk           write get_config replies in GBK too (set_config replies always are)

Desktop configuration endpoint (HTTP, CORS for any origin):
  --data-object          send get_config's data as an object instead of JSON text
  --http-fail [MSG]      answer update_config with success false and MSG (default 配置失败)
  --http-status N        HTTP status of every answer but the preflight (default 200)
  --http-delay-ms N      wait N ms before every answer

  -h, --help             show this text
)";

// The whole string must be consumed and the number must lie in [lo, hi], so "12x", an empty value,
// " 5" and "70000" for --swarm (0 to 65535) all throw invalid_argument naming the option;
// parseOptions turns that into exit code 2.
int toInt(const std::string& name, const std::string& v, long lo, long hi) {
  long n = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi)
    throw std::invalid_argument(fmt::format("{}: \"{}\" is not a number from {} to {}", name, v, lo, hi));
  return static_cast<int>(n);
}

// Accepts only what inet_pton takes as an IPv4 address, so host names such as "localhost" are
// rejected.
bool isIPv4(const std::string& v) {
  in_addr a{};
  return inet_pton(AF_INET, v.c_str(), &a) == 1;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  using Setter = std::function<void(const std::string&)>;
  // Options taking a value; the value may follow as the next argument or after "=".
  const std::map<std::string, Setter> valued = {
      {"--bind", [&](auto& v) { o.bind = v; }},
      {"--role", [&](auto& v) { o.role = v; }},
      {"--name", [&](auto& v) { o.name = v; }},
      {"--mac", [&](auto& v) { o.mac = v; }},
      {"--uuid", [&](auto& v) { o.uuid = v; }},
      {"--platform", [&](auto& v) { o.platform = v; }},
      {"--arch", [&](auto& v) { o.arch = v; }},
      {"--version", [&](auto& v) { o.version = v; }},
      {"--build-date", [&](auto& v) { o.buildDate = v; }},
      {"--runtime", [&](auto& v) { o.runtime = v; }},
      {"--started-on", [&](auto& v) { o.startedOn = v; }},
      {"--address", [&](auto& v) { o.address = v; }},
      {"--raw-payload", [&](auto& v) { o.rawPayload = v; }},
      {"--interval-ms", [&](auto& v) { o.intervalMs = toInt("--interval-ms", v, 1, 3600000); }},
      {"--swarm", [&](auto& v) { o.swarm = toInt("--swarm", v, 0, 65535); }},
      {"--swarm-base", [&](auto& v) { o.swarmBase = v; }},
      {"--ce-port", [&](auto& v) { o.cePort = toInt("--ce-port", v, 0, 65535); }},
      {"--http-port", [&](auto& v) { o.httpPort = toInt("--http-port", v, 0, 65535); }},
      {"--store", [&](auto& v) { o.store = v; }},
      {"--ce-delay-ms", [&](auto& v) { o.ceDelayMs = toInt("--ce-delay-ms", v, 0, 3600000); }},
      {"--ce-reply-size", [&](auto& v) { o.ceReplySize = toInt("--ce-reply-size", v, 0, 16 << 20); }},
      {"--http-status", [&](auto& v) { o.httpStatus = toInt("--http-status", v, 100, 999); }},
      {"--http-delay-ms", [&](auto& v) { o.httpDelayMs = toInt("--http-delay-ms", v, 0, 3600000); }},
  };
  // Options whose value may be left out.
  const std::map<std::string, Setter> optional = {
      {"--ce-fail-set", [&](auto& v) { o.ceFailSet = v.empty() ? "配置失败" : v; }},
      {"--http-fail", [&](auto& v) { o.httpFail = v.empty() ? "配置失败" : v; }},
      {"--ce-other-cmd-first",
       [&](auto& v) { o.ceOtherFirst = v.empty() ? 1 : toInt("--ce-other-cmd-first", v, 0, 1000); }},
  };
  // The two null entries are handled by name in the loop, because they clear a setting that
  // defaults to true instead of setting a bool.
  const std::map<std::string, bool*> flags = {
      {"--no-announce", nullptr}, {"--no-serve", nullptr},
      {"--ce-close-without-answer", &o.ceCloseWithoutAnswer}, {"--ce-get-gbk", &o.ceGetGbk},
      {"--data-object", &o.dataObject},
  };

  try {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string arg = args[i];
      if (arg == "-h" || arg == "--help") {
        r.exitCode = 0;
        r.text = helpText;
        return r;
      }
      std::optional<std::string> inlineValue;
      // Only arguments beginning with "--" are split, and at the first '=', so "--name=a=b" sets
      // name to "a=b", and "--name=" gives an empty value.
      if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
      if (auto it = valued.find(arg); it != valued.end()) {
        // A valued option takes the next argument as it is, even if it begins with "--", so
        // "--name --bind" sets the name to "--bind".
        if (!inlineValue && i + 1 >= args.size())
          throw std::invalid_argument(arg + " needs a value");
        it->second(inlineValue ? *inlineValue : args[++i]);
      } else if (auto it = optional.find(arg); it != optional.end()) {
        // The value comes from "=" or from a next argument that does not begin with "--";
        // otherwise it stays empty, which each setter turns into its default:
        // "--ce-other-cmd-first 3" gives 3, "--ce-other-cmd-first --no-serve" gives 1.
        std::string v;
        if (inlineValue) v = *inlineValue;
        else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) v = args[++i];
        it->second(v);
      } else if (auto it = flags.find(arg); it != flags.end() && !inlineValue) {
        if (arg == "--no-announce") o.announce = false;
        else if (arg == "--no-serve") o.serve = false;
        else *it->second = true;
      } else {
        // Quotes the argument as given, including any "=value" part.
        throw std::invalid_argument("unknown option " + args[i] + " (see --help)");
      }
    }
    // Checked after the loop, so option order does not matter and the default addresses are
    // checked as well.
    if (!isIPv4(o.bind)) throw std::invalid_argument("--bind: not an IPv4 address: " + o.bind);
    if (!isIPv4(o.swarmBase)) throw std::invalid_argument("--swarm-base: not an IPv4 address: " + o.swarmBase);
  } catch (const std::invalid_argument& e) {
    r.exitCode = 2;
    r.text = fmt::format("zephal-sim: {}\n", e.what());
  }
  return r;
}

// Local time, then a fraction with trailing zeros cut (tv_nsec 120000000 gives ".12", 0 gives
// none), then the UTC offset, with "Z" for a zero offset.
std::string nowRfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = date;
  if (ts.tv_nsec != 0) {
    std::string frac = fmt::format("{:09d}", ts.tv_nsec);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  // tm_gmtoff is seconds east of UTC: 19800 gives 19800/3600 = 5 and 19800/60 % 60 = 30, so
  // "+05:30"; -12600 gives "-03:30".
  const long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  const long a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

void completeDefaults(Options& o) {
  if (o.mac.empty()) {
    in_addr a{};
    inet_pton(AF_INET, o.bind.c_str(), &a);
    o.mac = fmt::format("025a{:08x}", ntohl(a.s_addr));
  }
  if (o.uuid.empty()) {
    o.uuid = "ZS";
    for (char c : o.mac)
      if (std::isalnum(static_cast<unsigned char>(c))) o.uuid += static_cast<char>(std::toupper(c));
  }
  // The runtime text is built from the compiler's version macros at build time.
  if (o.runtime.empty()) o.runtime = fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  if (o.startedOn.empty()) o.startedOn = nowRfc3339();
}

}  // namespace zsim
