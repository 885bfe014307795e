// zephal-window: the assistant's browser runtime. Started by the window host as
//   zephal-window <entry script> 127.0.0.1:PORT <single instance: true|false>
// it reads the link's secret from descriptor 3, connects back, proves itself with the secret,
// says it is ready and then obeys one JSON command per line. The entry script (the window
// bridge's main.js) is injected into every page it shows. It quits when its last window
// closes or when the host hangs up.
//   zephal-window --wait-for-arguments [SITE DATA FOLDER]
// does the slow part first (libraries, display, with the folder also the web context) and
// then reads those three arguments and the secret, one per line, from descriptor 3: the host
// starts it this way while its own start-up runs.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link.hpp"
#include "link_names.hpp"
#include "tuning.hpp"
#include "windows.hpp"

namespace {

// The desktop entry's ID, without ".desktop".
constexpr const char* AppId = "com.corvane.ZephalAssistant";

namespace command = windowlink::command;
namespace event = windowlink::event;

struct Runtime {
  zw::Link link;
  zw::Windows windows;
  Runtime() : windows(link) {}

  void handle(const nlohmann::json& message) {
    const std::string cmd = message.value(windowlink::CommandKey, "");
    const int id = message.value("id", 0);
    nlohmann::json reply{{windowlink::EventKey, event::Reply},
                         {windowlink::SequenceKey, message.value(windowlink::SequenceKey, 0)}};
    std::string error;
    try {
      if (cmd == command::WindowCreate) {
        error = windows.create(message);
        if (error.empty()) link.event(event::WindowCreated, {{"id", id}});
      } else if (cmd == command::WindowResize) {
        error = windows.resize(id, message.value("width", 0), message.value("height", 0),
                               message.value("content", false), reply);
      } else if (cmd == command::WindowCenter) {
        error = windows.center(id, reply);
      } else if (cmd == command::WindowPresent) {
        error = windows.present(id);
      } else if (cmd == command::WindowSize) {
        error = windows.size(id, reply);
      } else if (cmd == command::DevtoolsShow || cmd == command::DevtoolsHide) {
        error = windows.showDevtools(id, cmd == command::DevtoolsShow);
      } else if (cmd == command::MenuCreate) {
        error = windows.createMenu(message.value("items", nlohmann::json()));
      } else if (cmd == command::AppQuit) {
        reply["ok"] = true;
        link.send(reply);
        windows.closeAll();
        gtk_main_quit();
        return;
      } else {
        error = "unknown command " + cmd;
      }
    } catch (const std::exception& e) {
      error = cmd + ": " + e.what();
    }
    reply["ok"] = error.empty();
    if (!error.empty()) reply["error"] = error;
    link.send(reply);
  }
};

// The arguments the host hands over: one per line until it closes its end.
std::vector<std::string> readArguments(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  std::vector<std::string> args;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  return args;
}

bool readFile(const char* path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Waiting, it may be told where the site data lives, to set up its web context ahead too.
  const bool waiting = (argc == 2 || argc == 3) && std::string(argv[1]) == windowlink::WaitForArguments;
  // Started ahead of need, it must not outlive a host that dies before handing over.
  if (waiting) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 4 && !waiting) {
    std::fprintf(stderr, "usage: %s BRIDGE_SCRIPT 127.0.0.1:PORT SINGLE_INSTANCE 3<SECRET\n",
                 argc ? argv[0] : "zephal-window");
    return 2;
  }
  std::string secret;
  if (!waiting) {
    // Read before anything opens a descriptor of its own that could take number 3.
    std::vector<std::string> handed =
        ::fcntl(windowlink::ArgumentsFd, F_GETFD) >= 0 ? readArguments(windowlink::ArgumentsFd) : std::vector<std::string>{};
    if (handed.size() != 1 || handed[0].empty()) {
      std::fprintf(stderr, "expected the link's secret on descriptor %d\n", windowlink::ArgumentsFd);
      return 2;
    }
    secret = std::move(handed[0]);
  }
  zw::tuneProcess();
  // WM_CLASS (X11) and the app id (Wayland) name the installed desktop entry, so docks and
  // task bars put the window under the menu's launcher and icon. The name is set before the
  // display opens (GTK's hidden leader window takes it then); gtk_init would replace the
  // class by the capitalised name, so that one follows it.
  g_set_prgname(AppId);
  // GTK's own switches are not ours to take: only the program name goes to gtk_init.
  int gtkArgc = 1;
  char** gtkArgv = argv;
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
    std::fprintf(stderr, "cannot open the display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  gdk_set_program_class(AppId);

  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<Runtime> runtime;
  if (waiting) {
    runtime = std::make_unique<Runtime>();
    if (argc == 3) runtime->windows.prewarm(argv[2]);
    args = readArguments(windowlink::ArgumentsFd);
    if (args.empty()) return 0;  // the host went on without us
    if (args.size() != 4 || args[3].empty()) {
      std::fprintf(stderr, "expected BRIDGE_SCRIPT, 127.0.0.1:PORT, SINGLE_INSTANCE and the link's secret, got %zu lines\n",
                   args.size());
      return 2;
    }
    secret = std::move(args[3]);
    args.pop_back();
  }
  std::string entryScript;
  if (!readFile(args[0].c_str(), entryScript)) {
    std::fprintf(stderr, "cannot read the bridge entry script %s\n", args[0].c_str());
    return 1;
  }
  const std::string address = args[1];

  if (!runtime) runtime = std::make_unique<Runtime>();
  runtime->windows.setEntryScript(std::move(entryScript));
  std::string error;
  if (!runtime->link.connect(address, secret, error)) {
    std::fprintf(stderr, "cannot connect to %s: %s\n", address.c_str(), error.c_str());
    return 1;
  }
  bool hungUp = false;
  runtime->link.start([&runtime](const nlohmann::json& m) { runtime->handle(m); },
                      [&runtime, &hungUp] {
                        hungUp = true;
                        runtime->windows.closeAll();
                        gtk_main_quit();
                      });
  runtime->link.event(event::Ready, {{"version", ZW_VERSION}});
  gtk_main();
  if (hungUp) std::fprintf(stderr, "the host hung up; closing\n");
  return 0;
}
