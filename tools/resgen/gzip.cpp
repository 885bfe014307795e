#include "gzip.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace resgen {

namespace {
constexpr size_t kChunk = 1 << 20;
}

void gzipFile(const std::filesystem::path& in, const std::filesystem::path& out, int level) {
  std::ifstream src(in, std::ios::binary);
  if (!src) throw std::runtime_error("cannot open " + in.string());
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  if (!dst) throw std::runtime_error("cannot create " + out.string());

  z_stream zs{};
  // windowBits 15 + 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&zs, &header);

  std::vector<char> inBuf(kChunk), outBuf(kChunk);
  int flush = Z_NO_FLUSH;
  do {
    src.read(inBuf.data(), static_cast<std::streamsize>(inBuf.size()));
    if (src.bad()) {
      deflateEnd(&zs);
      throw std::runtime_error("cannot read " + in.string());
    }
    zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    zs.avail_in = static_cast<uInt>(src.gcount());
    flush = src.eof() ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      zs.avail_out = static_cast<uInt>(outBuf.size());
      deflate(&zs, flush);
      dst.write(outBuf.data(), static_cast<std::streamsize>(outBuf.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  dst.close();
  if (!dst) throw std::runtime_error("cannot write " + out.string());
}

std::uint32_t crc32File(const std::filesystem::path& path) {
  std::ifstream src(path, std::ios::binary);
  if (!src) throw std::runtime_error("cannot open " + path.string());
  std::vector<char> buf(kChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (src) {
    src.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(src.gcount()));
  }
  if (src.bad()) throw std::runtime_error("cannot read " + path.string());
  return static_cast<std::uint32_t>(crc);
}

}  // namespace resgen
