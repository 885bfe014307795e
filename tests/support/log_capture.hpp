// Output that a logger writes by descriptor, kept in a temporary file for the test to read back.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace testsupport {

// A temporary file, gone with the object.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Where the logger is to write.
  int fd() const;
  // Everything written so far.
  std::string text() const;
  // What was written since the last call.
  std::string fresh();

 private:
  FILE* file_;
  std::size_t seen_ = 0;
};

// The process log goes to a temporary file for the life of the object, then back to standard
// error.
class LogCapture : public CapturedOutput {
 public:
  LogCapture();
  ~LogCapture();
};

}  // namespace testsupport
