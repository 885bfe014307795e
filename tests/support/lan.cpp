#include "lan.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

ino_t netnsInode(const std::string& pid) {
  struct stat st{};
  if (::stat(("/proc/" + pid + "/ns/net").c_str(), &st) != 0) return 0;
  return st.st_ino;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

Lan::Lan(int hosts) {
  const ino_t ours = netnsInode("self");
  for (int k = 1; k <= hosts; ++k) {
    holders_.push_back(std::make_unique<Process>("/usr/bin/unshare", std::vector<std::string>{"--net", "sleep", "infinity"}));
    const std::string pid = std::to_string(holders_.back()->pid());
    // The holder has its namespace once unshare has run.
    for (int i = 0; i < 500 && (netnsInode(pid) == 0 || netnsInode(pid) == ours); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (netnsInode(pid) == ours) throw std::runtime_error("host namespace did not appear");
    const std::string ourEnd = "lan" + std::to_string(k);
    run("ip link add " + ourEnd + " type veth peer name eth0 netns " + pid);
    run("ip addr add " + ourAddress(k) + "/24 dev " + ourEnd + " && ip link set " + ourEnd + " up");
    if (inHost(k, "ip link set lo up && ip addr add " + hostAddress(k) + "/24 dev eth0 && ip link set eth0 up") != 0)
      throw std::runtime_error("host set-up failed");
  }
}

Lan::~Lan() = default;  // the holders are killed; their namespaces and veth ends go with them

int Lan::inHost(int k, const std::string& command) const {
  return std::system(("nsenter --net=/proc/" + std::to_string(host(k)) + "/ns/net sh -c '" + command + "'").c_str());
}

}  // namespace testsupport
