// Lexical handling of "/"-separated paths (request paths, resource names): no file system
// is consulted.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// The shortest path naming the same place by lexical rules alone: repeated slashes become
// one, "." elements go, each ".." removes the element before it (at the root it is dropped;
// in a relative path with nothing left to remove it stays), and a trailing slash goes except
// on the root itself. Nothing left gives ".".
std::string cleanPath(std::string_view path);

}  // namespace utils
