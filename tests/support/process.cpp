#include "process.hpp"

#include "files.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Under a launcher (wine) a start takes several times as long, more so on a loaded machine:
// the tests' time limits stretch with it.
std::chrono::milliseconds stretched(std::chrono::milliseconds limit) {
  const char* launcher = std::getenv("ZA_TEST_LAUNCHER");
  return launcher && *launcher ? limit * 3 : limit;
}

}  // namespace

fs::path makeTempDir(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

Process::Process(const std::string& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd)
    : dir_(makeTempDir("proc")) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (v) envStrings.push_back(k + "=" + *v);
  // ZA_TEST_ASSISTANT names another build of the assistant to start in its place (the Windows
  // executable), through the program ZA_TEST_LAUNCHER names (tests/support/wine-run) if set.
  std::vector<std::string> command{exe};
  const char* other = std::getenv("ZA_TEST_ASSISTANT");
  if (other && *other && fs::path(exe).filename() == "zephal-assistant") {
    command = {other};
    if (const char* launcher = std::getenv("ZA_TEST_LAUNCHER"); launcher && *launcher) {
      command.insert(command.begin(), launcher);
      launched_ = true;
    }
  }
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string outPath = (dir_ / "stdout").string(), errPath = (dir_ / "stderr").string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  // A Windows program under wine is asked to end first (Ctrl+C): killed, its sockets live on in
  // wine's server for a moment, and the next test's program could not listen on its port.
  if (launched_ && running()) {
    kill(SIGINT);
    wait(std::chrono::seconds(5));
  }
  if (running()) {
    kill(SIGKILL);
    wait(std::chrono::seconds(5));
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + stretched(limit);
  while (!status_) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool Process::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void Process::kill(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::string Process::out() const { return readFile(dir_ / "stdout"); }
std::string Process::err() const { return readFile(dir_ / "stderr"); }

bool waitForPort(unsigned short port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + stretched(limit);
  while (std::chrono::steady_clock::now() < end) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testsupport
