// What the last discovery pass could do: the interfaces it announced and listened on, whether
// a listener is open on each right now, and why discovery cannot work when it cannot.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/multicast.hpp"

namespace discovery {

// The problem shown when no interface qualifies.
inline constexpr std::string_view kNoInterfaceProblem =
    "没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）";

struct InterfaceStatus {
  std::string name;
  std::string address;  // the first IPv4 address, the one announcements go out from
  bool listening = false;
};

struct PassStatus {
  std::vector<InterfaceStatus> interfaces;
  std::string problem;  // empty while discovery works
};

class PassState {
 public:
  // A pass starts on these interfaces (the qualified ones, possibly none) with this problem.
  void started(const std::vector<Interface>& qualified, std::string problem);
  void failed(std::string problem);
  // A listener joined the group on these interface indexes / closed again. Listeners of two
  // passes may overlap for a moment, so each interface counts its open listeners.
  void listenerOpened(const std::vector<unsigned>& indexes);
  void listenerClosed(const std::vector<unsigned>& indexes);
  PassStatus snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<Interface> interfaces_;
  std::string problem_;
  std::map<unsigned, int> open_;
};

// The process's pass state; runPass and its listener report to it.
PassState& passState();

}  // namespace discovery
