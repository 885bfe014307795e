// Packs ready-made PNG images into the two icon containers the desktop platforms want:
//   icongen ico  <out.ico>  <image.png>...            (Windows: PNG-in-ICO entries)
//   icongen icns <out.icns> <type>=<image.png>...     (macOS: e.g. ic07=128.png ic10=1024.png)
// The output depends only on the input bytes and the argument order, so builds repeat.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Png {
  std::string path;
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t readBE32(const std::string& s, size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

Png loadPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  Png png{path, std::string(std::istreambuf_iterator<char>(in), {}), 0, 0};
  // Signature, then the IHDR chunk must come first and carries the dimensions.
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.bytes.size() < 24 || png.bytes.compare(0, 8, kSignature) != 0 ||
      png.bytes.compare(12, 4, "IHDR") != 0)
    throw std::runtime_error(path + " is not a PNG image");
  png.width = readBE32(png.bytes, 16);
  png.height = readBE32(png.bytes, 20);
  return png;
}

void putLE16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void putLE32(std::string& out, std::uint32_t v) {
  putLE16(out, v & 0xFFFF);
  putLE16(out, v >> 16);
}
void putBE32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

std::string makeIco(const std::vector<Png>& images) {
  std::string out;
  putLE16(out, 0);  // reserved
  putLE16(out, 1);  // type: icon
  putLE16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Png& png : images) {
    if (png.width == 0 || png.width > 256 || png.height == 0 || png.height > 256)
      throw std::runtime_error(png.path + ": ICO entries are at most 256x256");
    out += char(png.width == 256 ? 0 : png.width);  // 0 stands for 256
    out += char(png.height == 256 ? 0 : png.height);
    out += char(0);  // no palette
    out += char(0);  // reserved
    putLE16(out, 1);   // colour planes
    putLE16(out, 32);  // bits per pixel
    putLE32(out, static_cast<std::uint32_t>(png.bytes.size()));
    putLE32(out, offset);
    offset += static_cast<std::uint32_t>(png.bytes.size());
  }
  for (const Png& png : images) out += png.bytes;
  return out;
}

std::string makeIcns(const std::vector<std::pair<std::string, Png>>& entries) {
  std::string body;
  for (const auto& [type, png] : entries) {
    if (type.size() != 4) throw std::runtime_error("ICNS entry type must be 4 characters: " + type);
    body += type;
    putBE32(body, static_cast<std::uint32_t>(png.bytes.size() + 8));
    body += png.bytes;
  }
  std::string out = "icns";
  putBE32(out, static_cast<std::uint32_t>(body.size() + 8));
  return out + body;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || (args[0] != "ico" && args[0] != "icns")) {
      std::cerr << "usage: icongen ico <out.ico> <image.png>...\n"
                   "       icongen icns <out.icns> <type>=<image.png>...\n";
      return 2;
    }
    if (args[0] == "ico") {
      std::vector<Png> images;
      for (size_t i = 2; i < args.size(); ++i) images.push_back(loadPng(args[i]));
      writeFile(args[1], makeIco(images));
    } else {
      std::vector<std::pair<std::string, Png>> entries;
      for (size_t i = 2; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) throw std::runtime_error("expected <type>=<image.png>: " + args[i]);
        entries.emplace_back(args[i].substr(0, eq), loadPng(args[i].substr(eq + 1)));
      }
      writeFile(args[1], makeIcns(entries));
    }
  } catch (const std::exception& e) {
    std::cerr << "icongen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
