// Definitions shared across the program.
#pragma once

#include <csignal>
#include <vector>

namespace defs {

// Signals the window host receives but does not log: urgent socket data arrives often and
// means nothing to us.
inline const std::vector<int> IgnoredSignals{SIGURG};

}  // namespace defs
