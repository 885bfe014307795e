// System error messages in the form the log and the error replies write them.
#pragma once

#include <string>

namespace utils {

// `message` with its first letter in lower case ("permission denied"), unless the second
// letter is a capital too: a leading abbreviation ("EOF", "RFS specific error") is kept.
std::string lowerFirst(std::string message);

// The system's message for errno value `err`, first letter lowered as by lowerFirst.
std::string errnoText(int err);

}  // namespace utils
