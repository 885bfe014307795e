// Text in double quotes for logs and error texts. `"` and `\` get a backslash; control
// characters are written \a \b \f \n \r \t \v or \xNN; other characters a reader cannot see
// are \uNNNN or \UNNNNNNNN; each byte of invalid UTF-8 is \xNN (lower-case hex throughout).
// Printable non-ASCII text stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace utils {

std::string quote(std::string_view text);
// True for what a reader can see: letters, marks, numbers, punctuation, symbols, and the
// ASCII space.
bool isPrintRune(char32_t r);

}  // namespace utils
