#include "dns_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

constexpr uint16_t kTypeA = 1, kTypeAAAA = 28;

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// The dotted name of the question at offset 12 and the offset just after its labels; false
// when the query is malformed.
bool readName(const std::string& q, std::string& name, size_t& end) {
  size_t i = 12;
  while (i < q.size()) {
    const auto len = static_cast<unsigned char>(q[i]);
    if (len == 0) {
      end = i + 1;
      return end + 4 <= q.size();
    }
    if (len > 63 || i + 1 + len > q.size()) return false;
    if (!name.empty()) name += '.';
    name.append(q, i + 1, len);
    i += 1 + len;
  }
  return false;
}

}  // namespace

DnsPeer::DnsPeer(const std::string& address, std::map<std::string, std::string> known, std::set<std::string> missing)
    : known_(std::move(known)), missing_(std::move(missing)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    throw std::runtime_error("dns peer cannot bind " + address + ":53");
  }
  thread_ = std::thread([this] { run(); });
}

DnsPeer::~DnsPeer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> DnsPeer::asked() const {
  std::lock_guard l(m_);
  return asked_;
}

void DnsPeer::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[1500];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    const std::string q(buf, n > 0 ? static_cast<size_t>(n) : 0);
    std::string name;
    size_t end = 0;
    if (q.size() < 12 || !readName(q, name, end)) continue;
    {
      std::lock_guard l(m_);
      asked_.push_back(name);
    }
    const unsigned type = (static_cast<unsigned char>(q[end]) << 8) | static_cast<unsigned char>(q[end + 1]);
    const auto hit = known_.find(name);
    if (hit == known_.end() && !missing_.count(name)) continue;  // silent

    std::string rdata(16, '\0');
    unsigned rtype = 0;
    if (hit != known_.end()) {
      if (inet_pton(AF_INET, hit->second.c_str(), rdata.data()) == 1) {
        rdata.resize(4);
        rtype = kTypeA;
      } else if (inet_pton(AF_INET6, hit->second.c_str(), rdata.data()) == 1) {
        rtype = kTypeAAAA;
      }
    }
    const bool answer = rtype != 0 && rtype == type;
    std::string r = q.substr(0, 2);  // the query's id
    put16(r, 0x8180 | (hit == known_.end() ? 3 : 0));  // response, recursion; NXDOMAIN or no error
    put16(r, 1);
    put16(r, answer ? 1 : 0);
    put16(r, 0);
    put16(r, 0);
    r.append(q, 12, end + 4 - 12);  // the question as asked
    if (answer) {
      put16(r, 0xc00c);  // the question's name
      put16(r, rtype);
      put16(r, 1);
      put16(r, 0);
      put16(r, 60);
      put16(r, static_cast<unsigned>(rdata.size()));
      r += rdata;
    }
    sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

}  // namespace testsupport
