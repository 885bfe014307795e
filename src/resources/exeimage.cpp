#include "resources/exeimage.hpp"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace resources {

ExeImage::ExeImage() {
  // The main program comes first in the loader's list.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* self = static_cast<ExeImage*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || self->segmentCount_ == std::size(self->segments_)) continue;
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          self->segments_[self->segmentCount_++] = {start, start + ph.p_filesz, ph.p_offset};
        }
        return 1;
      },
      this);
  // /proc/self/exe names the file the program was started from even after it was replaced
  // or removed, and a running executable cannot be written to.
  if (segmentCount_ > 0) fd_ = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

const ExeImage& ExeImage::self() {
  static const ExeImage image;
  return image;
}

std::optional<std::uint64_t> ExeImage::offsetOf(const void* p, std::size_t n) const {
  if (fd_ < 0) return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (std::size_t i = 0; i < segmentCount_; ++i) {
    const Segment& s = segments_[i];
    if (at < s.start || at > s.fileEnd || n > s.fileEnd - at) continue;
    const std::uint64_t offset = s.offset + (at - s.start);
    // A packed or otherwise rewritten executable holds other bytes there: check.
    char buf[64 * 1024];
    for (std::size_t done = 0; done < n;) {
      const std::size_t want = std::min(sizeof buf, n - done);
      const ssize_t got = ::pread(fd_, buf, want, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || std::memcmp(buf, static_cast<const char*>(p) + done, static_cast<std::size_t>(got)) != 0)
        return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return offset;
  }
  return std::nullopt;
}

}  // namespace resources
