// The window host as a whole process, driving a scripted stand-in for the runtime instead of
// zephal-window: the exact lines it sends in the run step's order, the developer menu's
// exchange, and how each way of ending comes out. No display is needed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/host_paths.hpp"
#include "app/host_provision.hpp"
#include "files.hpp"
#include "process.hpp"
#include "provisioned.hpp"
#include "build_settings.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::until;

namespace {

// Answers every command (window.size with the last size asked for) and records how it was
// started and the lines it was sent. FAKE_MODE picks a way to go on; the cases below say what each one does.
constexpr const char* FakeRuntime = R"sh(#!/bin/bash
printf '%s\n' "$$ $*" >> "$FAKE_DIR/started"
# The link's secret comes on descriptor 3; started ahead by the host, after the arguments,
# one per line.
if [[ $1 == --wait-for-arguments ]]; then
  mapfile -t handed <&3
  (( ${#handed[@]} )) || exit 0
  secret=${handed[3]}
  set -- "${handed[@]:0:3}"
else
  read -r secret <&3
fi
exec 3<&-
printf '%s\n' "$@" > "$FAKE_DIR/args"
printf '%s\n' "$secret" > "$FAKE_DIR/secret"
# What other users can read of it.
{ tr '\0' '\n' < /proc/$$/cmdline; tr '\0' '\n' < /proc/$$/environ; } > "$FAKE_DIR/visible"
if [[ $FAKE_MODE == exit3 ]]; then echo "fake: giving up" >&2; exit 3; fi
if [[ $FAKE_MODE == strays ]]; then
  # Others reach the link first: one that says nothing, one with a guessed secret, one that
  # acts the ready runtime, one that hangs up.
  exec 4<>"/dev/tcp/${2%:*}/${2##*:}" 5<>"/dev/tcp/${2%:*}/${2##*:}" 6<>"/dev/tcp/${2%:*}/${2##*:}"
  printf '{"event":"hello","secret":"%s"}\n' "${secret//?/0}" >&5
  printf '{"event":"ready","version":"stray"}\n' >&6
  exec 7<>"/dev/tcp/${2%:*}/${2##*:}"; exec 7>&-
fi
exec 3<>"/dev/tcp/${2%:*}/${2##*:}" || exit 4
# A host that has hung up is no reason to die, as for the real runtime.
trap '' PIPE
say() { printf '%s\n' "$1" >&3 2>/dev/null; }
say "{\"event\":\"hello\",\"secret\":\"$secret\"}"
say '{"event":"ready","version":"fake"}'
if [[ $FAKE_MODE == garbage ]]; then
  say 'not json'; say '[1]'; say '{"event":"log","level":"warning","message":"careful"}'
  say '{"event":"window.created","id":"x"}'; say '{"event":"mystery"}'
fi
if [[ $FAKE_MODE == hangup ]]; then exec 3>&-; sleep 1; exit 0; fi
width=0 height=0 last=
while IFS= read -r line <&3; do
  printf '%s\n' "$line" >> "$FAKE_DIR/lines"
  [[ $line =~ \"cmd\":\"([^\"]*)\" ]] && cmd=${BASH_REMATCH[1]}
  [[ $line =~ \"seq\":([0-9]+) ]] && seq=${BASH_REMATCH[1]}
  extra=
  case $cmd in
    window.create)
      if [[ $FAKE_MODE == refuse ]]; then
        say "{\"error\":\"no display\",\"event\":\"reply\",\"ok\":false,\"seq\":$seq}"
        continue
      fi ;;
    window.resize)
      [[ $line =~ \"width\":([0-9]+) ]] && width=${BASH_REMATCH[1]}
      [[ $line =~ \"height\":([0-9]+) ]] && height=${BASH_REMATCH[1]} ;;
    window.size) extra=",\"height\":$height,\"width\":$width" ;;
  esac
  say "{\"event\":\"reply\",\"ok\":true,\"seq\":$seq$extra}"
  case $FAKE_MODE:$last:$cmd in
    stubborn:*:app.quit) ;;
    *:app.quit) exit 0 ;;
    close:*:window.center|garbage:*:window.center|strays:*:window.center) say '{"event":"window.closed","id":1}'; exit 0 ;;
    debug:*:window.center) say '{"checked":true,"event":"menu.clicked","item":"debug"}' ;;
    debug:devtools.show:window.resize) say '{"checked":false,"event":"menu.clicked","item":"debug"}' ;;
    debug:devtools.hide:window.resize) say '{"event":"window.closed","id":1}'; exit 0 ;;
  esac
  last=$cmd
done
echo "fake: host hung up"
if [[ $FAKE_MODE == stubborn ]]; then sleep 30 & wait; fi
)sh";

std::vector<std::string> readLines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const std::string Create =
    R"({"center":true,"cmd":"window.create","devtools":false,"height":950,"icon":"$DATA/resources/icon.png","id":1,)"
    R"("seq":1,"storage":"$DATA/webkit","title":"$APP","url":"http://localhost:20731/resources/web/index.html","width":1540})";
const std::string Resize = R"({"cmd":"window.resize","content":true,"height":950,"id":1,"seq":2,"width":1540})";
const std::string Center = R"({"cmd":"window.center","id":1,"seq":3})";
const std::string Quit = R"({"cmd":"app.quit","seq":0})";

struct Case {
  const char* mode;
  std::vector<std::string> args;
  bool interrupt;                      // SIGINT once the on-wait step's commands are in
  int status;                          // the assistant's exit status
  bool clean;                          // no error in the process log
  std::vector<std::string> lines;      // all the runtime was sent, in order
  std::vector<std::string> logTexts;   // each somewhere in the process log
};

const Case Cases[] = {
    // Interrupted: the runtime is told to quit, and the process ends normally.
    {"stay", {}, true, 0, true, {Create, Resize, Center, Quit},
     {"Started $EXE $DATA/vendor/zephal-bridge/main.js 127.0.0.1:", "Window runtime fake is ready",
      "Received signal SIGINT (2)"}},
    // The window is closed: the runtime ends by itself and is not told anything more.
    {"close", {}, false, 0, true, {Create, Resize, Center}, {}},
    // Connections that reach the link before the runtime are dropped, and the run is as above.
    {"strays", {}, false, 0, true, {Create, Resize, Center}, {}},
    // The developer menu: its creation, then the item on (700 px wider) and off (back).
    {"debug", {"-d"}, false, 0, true,
     {replaceAll(Create, "\"devtools\":false", "\"devtools\":true"),
      R"({"cmd":"menu.create","items":[{"label":"","submenu":[{"accelerator":"Control+d","checked":false,)"
      R"("id":"debug","label":"Debug","type":"checkbox"}]}],"seq":2})",
      R"({"cmd":"window.resize","content":true,"height":950,"id":1,"seq":3,"width":1540})",
      R"({"cmd":"window.center","id":1,"seq":4})",
      R"({"cmd":"window.size","id":1,"seq":5})",
      R"({"cmd":"devtools.show","id":1,"seq":6})",
      R"({"cmd":"window.resize","height":950,"id":1,"seq":7,"width":2240})",
      R"({"cmd":"window.size","id":1,"seq":8})",
      R"({"cmd":"devtools.hide","id":1,"seq":9})",
      R"({"cmd":"window.resize","height":950,"id":1,"seq":10,"width":1540})"},
     {}},
    // Lines that are no message, or no valid event, are logged and skipped.
    {"garbage", {}, false, 0, false, {Create, Resize, Center},
     {"level=error msg=\"Invalid message from the window runtime: not json\"",
      "level=error msg=\"Invalid message from the window runtime: [1]\"", "level=warning msg=careful",
      "level=error msg=\"Invalid event from the window runtime: [json.exception.type_error.302] type must be "
      "number, but is string: {\\\"event\\\":\\\"window.created\\\",\\\"id\\\":\\\"x\\\"}\"",
      "Unhandled event from the window runtime: mystery"}},
    // Ending before it is ready is a failed start; its standard error is in the log.
    {"exit3", {}, false, 1, false, {},
     {"Stderr says: fake: giving up", "level=error msg=\"'$EXE' exited with code: 3\"",
      "level=fatal msg=\"running bootstrap failed: starting the window shell failed: '$EXE' exited with code: 3\""}},
    // A refused window ends the run; the runtime is still told to quit.
    {"refuse", {}, false, 1, false, {Create, Quit},
     {"level=fatal msg=\"running bootstrap failed: creating the window failed: no display\""}},
    // A runtime that hangs up leaves the command in flight unanswered.
    {"hangup", {}, false, 1, false, {},
     {"level=fatal msg=\"running bootstrap failed: creating the window failed: the window shell stopped\""}},
    // A runtime that ignores the quit is ended with its whole process group after 3 s.
    {"stubborn", {}, true, 0, false, {Create, Resize, Center, Quit},
     {"Stdout says: fake: host hung up", "level=error msg=\"'$EXE' exited with code: -1\""}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.mode; }

// A data directory in which the stand-in is recorded as the provisioned runtime.
class FakeRuntimeDir : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = testsupport::makeTempDir("za-host");
    data_ = tmp_ / "appdata" / build_settings::AppName;
    const std::string platform = std::string(build_settings::Platform) + "-" + build_settings::Arch;
    exe_ = testsupport::runtimeExe(data_);
    // Unpacked as the program does, then the stand-in put where the runtime goes and recorded
    // as the file unpacked there, so the host starts it.
    app::HostPaths paths;
    std::string error;
    ASSERT_TRUE(app::derivePaths(build_settings::AppName, [this](const char* n) -> std::optional<std::string> {
      if (std::string(n) == "APPDATA") return (tmp_ / "appdata").string();
      return std::nullopt;
    }, paths, error)) << error;
    ASSERT_EQ(paths.runtimeExe, exe_);
    ASSERT_EQ(app::provision(paths, app::Accessors::embedded(),
                             {build_settings::VersionBridge, build_settings::VersionElectron, platform}), "");
    std::ofstream(exe_, std::ios::trunc) << FakeRuntime;
    ::chmod(exe_.c_str(), 0755);
    testsupport::recordRuntimeAsUnpacked(data_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string expand(const std::string& text) const {
    return replaceAll(replaceAll(replaceAll(text, "$DATA", data_.string()), "$EXE", exe_.string()), "$APP",
                      build_settings::AppName);
  }

  std::unique_ptr<Process> start(std::vector<std::string> args) const {
    return std::make_unique<Process>(ZA_ASSISTANT_EXE, args,
                                     std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.string()},
                                                  {"APPDATA", (tmp_ / "appdata").string()},
                                                  {"FAKE_DIR", tmp_.string()},
                                                  {"FAKE_MODE", "stay"},
                                                  {"DISPLAY", std::nullopt}});
  }

  fs::path tmp_, data_, exe_;
};

class WindowHost : public FakeRuntimeDir, public testing::WithParamInterface<Case> {};

TEST_P(WindowHost, SendsTheRunStepsLinesAndEndsAsTheRuntimeDoes) {
  const Case& c = GetParam();
  Process p(ZA_ASSISTANT_EXE, c.args,
            {{"TMPDIR", tmp_.string()},
             {"APPDATA", (tmp_ / "appdata").string()},
             {"FAKE_DIR", tmp_.string()},
             {"FAKE_MODE", c.mode},
             {"DISPLAY", std::nullopt}});
  if (c.interrupt) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (readLines(tmp_ / "lines").size() < 3 && p.running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    p.kill(SIGINT);
  }
  EXPECT_EQ(p.wait(30s), c.status) << p.err();

  std::vector<std::string> expected;
  for (const auto& line : c.lines) expected.push_back(expand(line));
  EXPECT_EQ(readLines(tmp_ / "lines"), expected);
  const auto args = readLines(tmp_ / "args");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], (data_ / "vendor/zephal-bridge/main.js").string());
  EXPECT_TRUE(std::regex_match(args[1], std::regex(R"(127\.0\.0\.1:[0-9]+)"))) << args[1];
  EXPECT_EQ(args[2], "false");
  // A fresh secret for each run, handed over where no other user can see it.
  const std::string secret = testsupport::readFile(tmp_ / "secret");
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}\n"))) << secret;
  EXPECT_EQ(testsupport::readFile(tmp_ / "visible").find(secret.substr(0, 64)), std::string::npos);
  // Provisioned already, so it was started ahead (told where the site data is) and handed
  // its arguments.
  const auto started = readLines(tmp_ / "started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].ends_with(expand(" --wait-for-arguments $DATA/webkit"))) << started[0];
  const std::string log = p.err();
  for (const auto& text : c.logTexts) EXPECT_NE(log.find(expand(text)), std::string::npos) << expand(text) << "\n" << log;
  if (c.clean) {
    EXPECT_EQ(log.find("level=error"), std::string::npos) << log;
  }
  if (c.status == 0) {
    EXPECT_FALSE(fs::exists(tmp_ / "zephal-assistant.lock"));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowHost, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.mode); });

}  // namespace

namespace {

// The runtime is started ahead of the run step only when a window will be shown by this copy
// and nothing has to be unpacked first.
TEST_F(FakeRuntimeDir, IsStartedAheadOnlyByTheWindowCopyOfAProvisionedRuntime) {
  // Backend only: no runtime at all, and a second start that finds the lock starts none either.
  auto backend = start({"-b"});
  ASSERT_TRUE(testsupport::waitForPort(20731, 10s)) << backend->err();
  auto second = start({});
  EXPECT_EQ(second->wait(30s), 1) << second->err();
  EXPECT_NE(second->err().find("another instance of Zephal is already running"), std::string::npos);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(tmp_ / "started"));
  backend->kill(SIGKILL);
  backend->wait(10s);

  // Another runtime version recorded: the program's own runtime is unpacked over the stand-in,
  // which therefore never runs (without a display the real one then fails to start).
  auto status = nlohmann::json::parse(std::ifstream(data_ / "vendor/status.json"));
  status["runtime"][std::string(build_settings::Platform) + "-" + build_settings::Arch]["version"] = "0.0.0";
  std::ofstream(data_ / "vendor/status.json") << status << "\n";
  auto unpacking = start({});
  EXPECT_EQ(unpacking->wait(30s), 1) << unpacking->err();
  EXPECT_FALSE(fs::exists(tmp_ / "started"));
  EXPECT_EQ(unpacking->err().find("Loading "), std::string::npos) << unpacking->err();
}

// A runtime folder that an earlier build of the same versions left, or that was damaged, is
// never started: the program unpacks its own runtime over it first.
TEST_F(FakeRuntimeDir, AnotherBuildsOrADamagedRuntimeIsUnpackedAgain) {
  const std::string platform = testsupport::runtimePlatform();
  struct Case {
    const char* what;
    std::function<void(nlohmann::json& status)> change;
  } cases[] = {
      // What releases recorded before the archive's checksum was: the version alone.
      {"recorded by version alone",
       [](nlohmann::json& status) {
         for (auto* record : {&status["bridge"], &status["runtime"][testsupport::runtimePlatform()]})
           *record = {{"version", (*record)["version"]}};
       }},
      {"unpacked from another archive of the same version",
       [](nlohmann::json& status) {
         status["runtime"][testsupport::runtimePlatform()]["archive"] = "AAAAAAAAAAAAAAAAAAAAAA==";
       }},
      {"truncated", [this](nlohmann::json&) { fs::resize_file(exe_, 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(exe_, std::ios::trunc) << FakeRuntime;
    testsupport::recordRuntimeAsUnpacked(data_);
    auto status = nlohmann::json::parse(testsupport::readFile(data_ / "vendor/status.json"));
    c.change(status);
    std::ofstream(data_ / "vendor/status.json", std::ios::trunc) << status << "\n";

    auto p = start({});
    EXPECT_EQ(p->wait(30s), 1) << p->err();  // without a display the real runtime cannot start
    EXPECT_FALSE(fs::exists(tmp_ / "started")) << p->err();
    EXPECT_NE(p->err().find("Provisioning runtime " + platform + "..."), std::string::npos) << p->err();
    const std::string unpacked = testsupport::readFile(exe_);
    EXPECT_TRUE(unpacked.starts_with("\x7f" "ELF")) << unpacked.substr(0, 16);
    EXPECT_TRUE((fs::status(exe_).permissions() & fs::perms::owner_exec) != fs::perms::none);
    const auto recorded = nlohmann::json::parse(testsupport::readFile(data_ / "vendor/status.json"));
    EXPECT_EQ(recorded["runtime"][platform]["files"]["zephal-window"], app::provisioning::md5Base64(unpacked));
  }
}

// A host that fails before the start step ends the runtime it started ahead, which never got
// its arguments.
TEST_F(FakeRuntimeDir, StartedAheadItEndsWithAHostThatFailsBeforeHandingOver) {
  fs::create_directories(data_ / "resources");
  std::ofstream(data_ / "resources/checksums.json") << "not json";
  auto p = start({});
  EXPECT_EQ(p->wait(30s), 1) << p->err();
  EXPECT_NE(p->err().find("running bootstrap failed: restoring resources failed"), std::string::npos) << p->err();
  const auto started = readLines(tmp_ / "started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find(" --wait-for-arguments"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_ / "args"));
  const pid_t pid = std::stoi(started[0]);
  EXPECT_TRUE(until(5s, [pid] { return ::kill(pid, 0) != 0; })) << "the runtime started ahead still runs";
}

}  // namespace
