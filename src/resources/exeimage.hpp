// The running program's executable file, opened for reading: bytes of the program's
// read-only data can be sent from it with sendfile(2) instead of being copied out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace resources {

class ExeImage {
 public:
  // The running program's image, opened on first use. Without /proc, or when the file cannot
  // be opened, it answers nothing.
  static const ExeImage& self();

  // The file offset of the n bytes at p when they lie wholly in a file-backed load segment of
  // the program and the file holds exactly those bytes there; compares them, so call it once
  // per range and keep the answer.
  std::optional<std::uint64_t> offsetOf(const void* p, std::size_t n) const;
  int fd() const { return fd_; }

  ExeImage(const ExeImage&) = delete;
  ExeImage& operator=(const ExeImage&) = delete;

 private:
  ExeImage();
  struct Segment {
    std::uintptr_t start = 0;
    std::uintptr_t fileEnd = 0;  // end of the part read from the file
    std::uint64_t offset = 0;
  };
  int fd_ = -1;
  Segment segments_[16];
  std::size_t segmentCount_ = 0;
};

}  // namespace resources
