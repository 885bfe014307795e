/*
 * Implements cleanPath in one left-to-right pass: elements are appended to out, and out backs up
 * over them for "..".
 */
#include "utils/path.hpp"

namespace utils {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out += '/';
  // For example "/a/.." gives "/" and "a/../../b" gives "../b"; dotdot then guards the root slash
  // or the leading ".." elements.
  size_t dotdot = out.size();  // where ".." may no longer back up
  size_t i = rooted ? 1 : 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
    } else if (p[i] == '.' && (i + 1 == p.size() || p[i + 1] == '/')) {
      ++i;
    } else if (p[i] == '.' && p[i + 1] == '.' && (i + 2 == p.size() || p[i + 2] == '/')) {
      i += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A slash separates elements, except directly after the root or at the start of a relative
      // path.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (i < p.size() && p[i] != '/') out += p[i++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace utils
