// A DNS server for tests on ADDRESS:53 (UDP): answers the names it knows, reports the ones it
// is told are missing as NXDOMAIN, and never answers any other name, as a dead server would.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class DnsPeer {
 public:
  // `known`: name -> one IPv4 or IPv6 address (answered for A or AAAA, the other type gets
  // an empty answer).
  DnsPeer(const std::string& address, std::map<std::string, std::string> known, std::set<std::string> missing);
  ~DnsPeer();
  DnsPeer(const DnsPeer&) = delete;
  DnsPeer& operator=(const DnsPeer&) = delete;

  // The names asked for so far, one entry per question.
  std::vector<std::string> asked() const;

 private:
  void run();

  int fd_ = -1;
  std::map<std::string, std::string> known_;
  std::set<std::string> missing_;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

}  // namespace testsupport
