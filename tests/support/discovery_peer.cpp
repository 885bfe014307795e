#include "discovery_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "group_socket.hpp"

namespace testsupport {

namespace {

// In a child after fork (system calls only: the test process has threads): joins the network
// namespace at `nsPath`.
bool enterNetns(const char* nsPath) {
  const int ns = open(nsPath, O_RDONLY | O_CLOEXEC);
  if (ns < 0) return false;
  const bool entered = setns(ns, CLONE_NEWNET) == 0;
  close(ns);
  return entered;
}

}  // namespace

Announcer::Announcer(std::string source, std::string payload, pid_t netnsOf, std::chrono::milliseconds period) {
  const in_addr src = ipv4(source);
  const std::string nsPath = "/proc/" + std::to_string(netnsOf) + "/ns/net";
  const timespec pause{static_cast<time_t>(period.count() / 1000), static_cast<long>(period.count() % 1000) * 1000000};
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ != 0) return;
  // The child: system calls only (the test process has threads).
  if (netnsOf != 0 && !enterNetns(nsPath.c_str())) _exit(3);
  const int fd = groupSocket(src, kDiscoveryPort, in_addr{}, src);
  if (fd < 0) _exit(4);
  const int ttl = 2;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  const sockaddr_in group = groupEndpoint();
  for (;;) {
    sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    nanosleep(&pause, nullptr);
  }
}

void Announcer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Announcer::~Announcer() { stop(); }

std::string receiveOne(pid_t netnsOf, const std::string& localAddress, const std::string& containing,
                       std::chrono::milliseconds limit) {
  const in_addr local = ipv4(localAddress);
  const std::string nsPath = "/proc/" + std::to_string(netnsOf) + "/ns/net";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    if (!enterNetns(nsPath.c_str())) _exit(3);
    const int fd = groupSocket(groupEndpoint().sin_addr, kDiscoveryPort, local, in_addr{});
    if (fd < 0) _exit(4);
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    static char buf[70000];
    for (;;) {
      sockaddr_in from{};
      char control[64];
      iovec iov{buf, sizeof buf - 1};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd, &msg, 0);
      if (n < 0) _exit(6);
      buf[n] = 0;
      if (!memmem(buf, static_cast<size_t>(n), containing.data(), containing.size())) continue;
      int ttl = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      char line[64];
      char addr[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
      // no stdio formatting after fork: build "ADDR TTL" by hand
      size_t len = strlen(addr);
      memcpy(line, addr, len);
      line[len++] = ' ';
      char digits[8];
      int d = 0;
      do digits[d++] = static_cast<char>('0' + ttl % 10); while ((ttl /= 10) > 0 && d < 7);
      while (d > 0) line[len++] = digits[--d];
      if (write(fds[1], line, len) < 0) _exit(7);
      _exit(0);
    }
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  std::string out;
  if (poll(&p, 1, static_cast<int>(limit.count())) == 1) {
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace testsupport
