#include "sim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "group_socket.hpp"

namespace testsupport {

std::string simExe() {
  return (std::filesystem::path(ZA_ASSISTANT_EXE).parent_path() / "tools" / "zephal-sim" / "zephal-sim").string();
}

Sim::Sim(const std::vector<std::string>& args, std::chrono::milliseconds readyLimit)
    : process_(std::make_unique<Process>(simExe(), args)) {
  const auto end = std::chrono::steady_clock::now() + readyLimit;
  for (;;) {
    const std::string out = process_->out();
    for (size_t at = out.find("zephal-sim: ready"); at != std::string::npos;
         at = out.find("zephal-sim: ready", at + 1)) {
      const size_t eol = out.find('\n', at);
      if ((at == 0 || out[at - 1] == '\n') && eol != std::string::npos) {
        ready_ = out.substr(at, eol - at);
        return;
      }
    }
    if (!process_->running() || std::chrono::steady_clock::now() >= end) {
      process_->kill(SIGKILL);
      process_->wait(std::chrono::seconds(5));
      throw std::runtime_error("zephal-sim did not get ready\nstdout:\n" + process_->out() +
                               "stderr:\n" + process_->err());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Sim::~Sim() {
  if (process_->running() && !stop()) process_->kill(SIGKILL);
  process_->wait(std::chrono::seconds(5));
}

std::optional<int> Sim::stop(std::chrono::milliseconds limit) {
  process_->kill(SIGTERM);
  return process_->wait(limit);
}

bool Sim::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (process_->out().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

GroupListener::GroupListener(const char* iface) {
  fd_ = groupSocket(groupEndpoint().sin_addr, kDiscoveryPort, ipv4(iface), in_addr{});
  if (fd_ < 0) throw std::runtime_error("cannot listen on the discovery group");
  // Room for a swarm's burst, so the kernel drops nothing while the test is busy.
  const int size = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

GroupListener::~GroupListener() { close(fd_); }

std::optional<Datagram> GroupListener::receive(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  std::string buf(66507, '\0');
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  buf.resize(n);
  char addr[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
  return Datagram{addr, buf};
}

}  // namespace testsupport
