#include "log_capture.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <stdexcept>

#include "log/log.hpp"

namespace testsupport {

#ifdef _WIN32
// The C runtime's tmpfile() creates its file in the drive's root folder, which a user may not
// write to: a file in the user's temporary folder, deleted when closed.
namespace {
FILE* temporaryFile() {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"cap", 0, name)) return nullptr;
  return _wfopen(name, L"w+bD");
}
}  // namespace

CapturedOutput::CapturedOutput() : file_(temporaryFile()) {
#else
CapturedOutput::CapturedOutput() : file_(tmpfile()) {
#endif
  if (!file_) throw std::runtime_error("no temporary file for the captured output");
}

CapturedOutput::~CapturedOutput() { fclose(file_); }

int CapturedOutput::fd() const { return fileno(file_); }

std::string CapturedOutput::text() const {
  std::string out;
  char buf[4096];
#ifdef _WIN32
  // No pread: read from the start, then put the writer's position back at the end.
  const __int64 end = _lseeki64(fd(), 0, SEEK_END);
  _lseeki64(fd(), 0, SEEK_SET);
  int n;
  while (static_cast<__int64>(out.size()) < end && (n = _read(fd(), buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  _lseeki64(fd(), 0, SEEK_END);
#else
  // Read by offset: the writer's file position stays at the end.
  ssize_t n;
  while ((n = pread(fd(), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0)
    out.append(buf, static_cast<size_t>(n));
#endif
  return out;
}

std::string CapturedOutput::fresh() {
  std::string all = text();
  std::string added = all.substr(seen_);
  seen_ = all.size();
  return added;
}

LogCapture::LogCapture() { logging::setOutput(fd(), false); }

LogCapture::~LogCapture() { logging::setOutput(2, false); }  // standard error

}  // namespace testsupport
