#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>

#include <memory>

#include "discovery/socket_os.hpp"
#include "utils/winapi.hpp"

namespace discovery {

namespace {

// Windows error codes with the system's message in UTF-8.
class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return utils::windowsErrorText(static_cast<unsigned long>(code)); }
};

const std::error_category& windowsCategory() {
  static const WindowsCategory category;
  return category;
}

std::error_code windowsError(int code) { return {code, windowsCategory()}; }

}  // namespace

std::vector<Interface> listInterfaces(std::error_code& ec) {
  ec.clear();
  std::vector<Interface> out;
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::unique_ptr<char[]> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<char[]>(size);
    rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) {
    ec = windowsError(static_cast<int>(rc));
    return out;
  }
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
    if (a->IfIndex == 0) continue;  // no IPv4 on this adapter
    Interface& i = out.emplace_back();
    // The name users know the adapter by ("以太网", "WLAN"), not its GUID.
    i.name = a->FriendlyName ? utils::narrow(a->FriendlyName) : std::string(a->AdapterName);
    i.index = a->IfIndex;
    i.up = a->OperStatus == IfOperStatusUp;
    i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    i.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) i.ipv4.emplace_back(text);
    }
  }
  return out;
}

namespace os {

namespace {

LPFN_WSARECVMSG recvMsgFunction(SOCKET s) {
  LPFN_WSARECVMSG fn = nullptr;
  GUID guid = WSAID_WSARECVMSG;
  DWORD bytes = 0;
  if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &fn, sizeof fn, &bytes, nullptr,
                 nullptr) != 0)
    return nullptr;
  return fn;
}

bool parseIPv4(const std::string& text, in_addr& out) {
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

}  // namespace

// Windows refuses to bind a group address, so the socket takes the port on every address and
// receiveDatagram drops what was not sent to the group. SO_REUSEADDR lets several sockets
// (ours, a client's) share the port; there is no SO_REUSEPORT.
bool openGroupSocket(udp::socket& s, const udp::endpoint& group, std::error_code& err) {
  boost::system::error_code ec;
  s.open(udp::v4(), ec);
  if (!ec) {
    const BOOL on = TRUE;
    if (::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0)
      err = windowsError(::WSAGetLastError());
  }
  if (!ec && !err && ::bind(s.native_handle(), udp::endpoint(udp::v4(), group.port()).data(), sizeof(sockaddr_in)) != 0)
    err = windowsError(::WSAGetLastError());
  if (ec) err = windowsError(ec.value());
  if (err) {
    s.close(ec);
    return false;
  }
  return true;
}

// Windows joins by the interface's address; an interface without IPv4 cannot join.
bool joinGroup(udp::socket& s, const boost::asio::ip::address_v4& group, const Interface& i) {
  if (i.ipv4.empty()) return false;
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group.to_uint());
  if (!parseIPv4(i.ipv4.front(), m.imr_interface)) return false;
  return ::setsockopt(s.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m) ==
         0;
}

bool chooseInterface(udp::socket& s, const Interface& i) {
  in_addr a{};
  if (i.ipv4.empty() || !parseIPv4(i.ipv4.front(), a)) return false;
  return ::setsockopt(s.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a), sizeof a) ==
         0;
}

void prepareReceive(udp::socket& s) {
  const DWORD on = 1;
  ::setsockopt(s.native_handle(), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
  boost::system::error_code ignored;
  s.non_blocking(true, ignored);
}

// The datagram's interface and destination come with it (IP_PKTINFO): the destination tells a
// datagram for the group from one sent to the port directly or to another group.
Receive receiveDatagram(udp::socket& s, const boost::asio::ip::address_v4& group, char* buffer, Datagram& d) {
  static const LPFN_WSARECVMSG recvMsg = recvMsgFunction(s.native_handle());
  sockaddr_in from{};
  WSABUF data{static_cast<ULONG>(kReceiveBuffer), buffer};
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
  DWORD n = 0;
  bool toGroup = true;
  d.ifindex = 0;
  if (recvMsg) {
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{sizeof control, control};
    if (recvMsg(s.native_handle(), &msg, &n, nullptr, nullptr) != 0) {
      const int e = ::WSAGetLastError();
      // A datagram larger than the buffer, or an ICMP report of an earlier send: not fatal.
      return e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEMSGSIZE || e == WSAECONNRESET ? Receive::none
                                                                                             : Receive::failed;
    }
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        const auto* info = reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c));
        d.ifindex = info->ipi_ifindex;
        toGroup = ntohl(info->ipi_addr.s_addr) == group.to_uint();
      }
  } else {
    int fromLength = sizeof from;
    const int got = ::recvfrom(s.native_handle(), buffer, static_cast<int>(kReceiveBuffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      const int e = ::WSAGetLastError();
      return e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEMSGSIZE || e == WSAECONNRESET ? Receive::none
                                                                                             : Receive::failed;
    }
    n = static_cast<DWORD>(got);
  }
  if (!toGroup) return Receive::none;
  d.size = n;
  char sender[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  d.sender = sender;
  return Receive::got;
}

std::string systemInterfaceName(unsigned index) {
  std::error_code ec;
  for (const auto& i : listInterfaces(ec))
    if (i.index == index) return i.name;
  return {};
}

}  // namespace os
}  // namespace discovery
