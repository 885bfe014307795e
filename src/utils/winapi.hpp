// Small Windows API helpers shared by the Windows parts of every subsystem: the UTF-8 text
// the program keeps everywhere against the UTF-16 the W calls take, and the system's message
// for a Windows error code. Declared on every platform; defined only in the Windows build.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// UTF-8 → UTF-16 (invalid sequences become U+FFFD). Never through the ANSI code page: file
// names hold Chinese text whatever the system locale is.
std::wstring widen(std::string_view utf8);

// UTF-16 → UTF-8 (a lone surrogate becomes U+FFFD).
std::string narrow(std::wstring_view wide);

// The system's message for Windows error `code` (GetLastError, WSAGetLastError) in UTF-8,
// trailing line break and full stop removed and first letter lowered, like errnoText. When
// the system has no message: "error <code>".
std::string windowsErrorText(unsigned long code);

}  // namespace utils
