// Starts a program as a child process for the tests, with its output captured to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  // env entries override (or, with an empty optional, remove) variables of ours.
  Process(const std::string& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env = {},
          const std::filesystem::path& cwd = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end; the exit status, 128+signal when killed, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void kill(int sig);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool launched_ = false;  // started through ZA_TEST_LAUNCHER
  std::optional<int> status_;
  std::filesystem::path dir_;
};

// A fresh empty directory under the system's temporary directory, removed by the caller.
std::filesystem::path makeTempDir(const std::string& tag);

// Waits until 127.0.0.1:port accepts a connection.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit);

}  // namespace testsupport
