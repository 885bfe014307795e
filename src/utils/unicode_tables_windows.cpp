// Windows has no ICU: it decodes and classifies by the tables the build machine's ICU wrote
// (never by the system's code page 950, whose Big5 differs from ICU's).
#include "utils/codepage.hpp"
#include "utils/quote.hpp"

namespace utils::codepage {

const PairTable& pairTable(CodePage cp) { return generatedTable(cp); }

}  // namespace utils::codepage

namespace utils {

bool isPrintRune(char32_t r) { return codepage::generatedIsPrint(r); }

}  // namespace utils
