/*
 * Lowers the first letter of messages, keeping leading abbreviations, and applies that to
 * strerror's text.
 */
#include "utils/syserror.hpp"

#include <cstring>

#include "utils/ascii.hpp"

namespace utils {

std::string lowerFirst(std::string message) {
  // "Permission denied" becomes "permission denied", "EOF" stays, and a lone "A" becomes "a".
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z' &&
      !(message.size() > 1 && message[1] >= 'A' && message[1] <= 'Z'))
    message[0] = foldASCII(message[0]);
  return message;
}

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

}  // namespace utils
