// Taking a "host:port" address apart before it is dialled.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

// Splits "host:port" at its last colon: an IPv6 literal needs brackets, any other host no
// colon at all. False with `error` ("address <hostport>: <why>") otherwise.
bool splitHostPort(std::string_view hostport, std::string& host, std::string& port, std::string& error);

}  // namespace bridge
