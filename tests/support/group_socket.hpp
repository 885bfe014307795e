// Sockets on the discovery group for the tests' own peers and listeners.
#pragma once

#include <netinet/in.h>

#include <string>

namespace testsupport {

inline constexpr unsigned short kDiscoveryPort = 9999;

// A dotted-decimal IPv4 address; throws std::invalid_argument when the text is none.
in_addr ipv4(const std::string& dotted);

// The discovery group, 239.255.255.250, on `port`.
sockaddr_in groupEndpoint(unsigned short port = kDiscoveryPort);

// A UDP socket with address and port reuse, as every discovery participant opens it, bound to
// `bindTo`:`port` (the group, to hear it; a host address, to send from it). It joins the group
// on the interface with address `joinOn`, and group datagrams leave by the interface with
// address `sendVia`; INADDR_ANY for either leaves that step out. -1, with errno set, when a step
// fails. System calls only: a child may call it between fork and exec.
int groupSocket(in_addr bindTo, unsigned short port, in_addr joinOn, in_addr sendVia);

}  // namespace testsupport
