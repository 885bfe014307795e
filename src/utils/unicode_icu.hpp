// The code-page tables and character classes as the build machine's ICU gives them: what
// Linux uses at run time and what the build-time table generator writes out for Windows.
// Defined only where ICU is (unicode_icu_posix.cpp).
#pragma once

#include "utils/codepage.hpp"

namespace utils::codepage {

// Decodes every pair of the code page through ICU (GBK: "GBK"; Big5: "Big5-HKSCS" with the
// letter-and-mark pointers set and ICU's private-use mappings removed).
PairTable icuTable(CodePage cp);

// isPrintRune by ICU's general categories.
bool icuIsPrint(char32_t r);

}  // namespace utils::codepage
