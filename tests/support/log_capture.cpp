#include "log_capture.hpp"

#include <unistd.h>

#include <stdexcept>

#include "log/log.hpp"

namespace testsupport {

CapturedOutput::CapturedOutput() : file_(tmpfile()) {
  if (!file_) throw std::runtime_error("no temporary file for the captured output");
}

CapturedOutput::~CapturedOutput() { fclose(file_); }

int CapturedOutput::fd() const { return fileno(file_); }

std::string CapturedOutput::text() const {
  // Read by offset: the writer's file position stays at the end.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd(), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string CapturedOutput::fresh() {
  std::string all = text();
  std::string added = all.substr(seen_);
  seen_ = all.size();
  return added;
}

LogCapture::LogCapture() { logging::setOutput(fd(), false); }

LogCapture::~LogCapture() { logging::setOutput(STDERR_FILENO, false); }

}  // namespace testsupport
