// A minimal discovery participant for the tests: a child process that sends one payload to
// the discovery group once a period from a given source address, optionally from inside
// another network namespace. Ends when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

class Announcer {
 public:
  // `netnsOf`: the pid of a process whose network namespace to send from; 0 for ours.
  Announcer(std::string source, std::string payload, pid_t netnsOf = 0,
            std::chrono::milliseconds period = std::chrono::milliseconds(1000));
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;
  void stop();

 private:
  pid_t pid_ = -1;
};

// Waits in the network namespace of `netnsOf` (joined on `localAddress` there) for a datagram
// to the discovery group whose payload contains `containing`. Returns "SENDER TTL" of the first
// one, or "" when none came within `limit`.
std::string receiveOne(pid_t netnsOf, const std::string& localAddress, const std::string& containing,
                       std::chrono::milliseconds limit);

}  // namespace testsupport
