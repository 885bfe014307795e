#include "resources/assets.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "resources/embedded.hpp"
#include "resources/exeimage.hpp"

namespace resources {

namespace {

// Serves straight out of the program's read-only data: no copies, no times.
class EmbeddedTree final : public FileTree {
 public:
  EmbeddedTree() {
    children_["."];
    for (const embeddedEntry& e : assetsEntries) {
      const std::string_view name = e.name;
      entries_.emplace(name, &e);
      if (e.dir) children_[name];
      const auto slash = name.rfind('/');
      const std::string_view parent = slash == std::string_view::npos ? "." : name.substr(0, slash);
      const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
      // Entries come sorted by name, so each listing comes out sorted too.
      children_[parent].push_back({std::string(base), e.dir});
      if (!e.dir) byAddress_.push_back(&e);
    }
    std::sort(byAddress_.begin(), byAddress_.end(),
              [](const embeddedEntry* a, const embeddedEntry* b) {
                // An empty file may share its address with the next one: that one goes last.
                return a->begin != b->begin ? a->begin < b->begin : a->end < b->end;
              });
    spans_ = std::make_unique<std::atomic<std::int64_t>[]>(byAddress_.size());
    for (size_t i = 0; i < byAddress_.size(); ++i) spans_[i] = unknownSpan;
  }

  std::optional<FileNode> stat(std::string_view name, std::error_code& ec) const override {
    ec.clear();
    if (name == ".") return FileNode{true, 0, std::nullopt};
    const embeddedEntry* e = find(name, ec);
    if (!e) return std::nullopt;
    return FileNode{e->dir, e->dir ? 0 : static_cast<std::uint64_t>(e->end - e->begin), std::nullopt};
  }

  std::vector<DirEntry> list(std::string_view name, std::error_code& ec) const override {
    ec.clear();
    if (name != "." && !find(name, ec)) return {};
    const auto it = children_.find(name);
    if (it == children_.end()) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return {};
    }
    return it->second;
  }

  std::optional<std::string_view> content(std::string_view name, std::string&,
                                          std::error_code& ec) const override {
    ec.clear();
    if (name == ".") {
      ec = std::make_error_code(std::errc::is_a_directory);
      return std::nullopt;
    }
    const embeddedEntry* e = find(name, ec);
    if (!e) return std::nullopt;
    if (e->dir) {
      ec = std::make_error_code(std::errc::is_a_directory);
      return std::nullopt;
    }
    return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
  }

  // The same bytes in the executable file. Each file is looked up and compared with the file
  // once, when it is first sent, so starting costs nothing.
  std::optional<FileSpan> fileSpan(std::string_view bytes) const override {
    const auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), bytes.data(),
                                     [](const char* p, const embeddedEntry* e) { return p < e->begin; });
    if (it == byAddress_.begin()) return std::nullopt;
    const embeddedEntry& e = **std::prev(it);
    if (bytes.data() + bytes.size() > e.end) return std::nullopt;
    std::atomic<std::int64_t>& known = spans_[static_cast<size_t>(std::prev(it) - byAddress_.begin())];
    std::int64_t start = known.load(std::memory_order_acquire);
    if (start == unknownSpan) {
      const ExeImage& image = ExeImage::self();
      const auto offset = image.offsetOf(e.begin, static_cast<size_t>(e.end - e.begin));
      start = offset ? static_cast<std::int64_t>(*offset) : noSpan;
      known.store(start, std::memory_order_release);
    }
    if (start == noSpan) return std::nullopt;
    return FileSpan{ExeImage::self().fd(), static_cast<std::uint64_t>(start + (bytes.data() - e.begin))};
  }

 private:
  const embeddedEntry* find(std::string_view name, std::error_code& ec) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    return it->second;
  }

  std::map<std::string_view, const embeddedEntry*, std::less<>> entries_;
  std::map<std::string_view, std::vector<DirEntry>, std::less<>> children_;
  // Files by where their bytes lie, and for each its offset in the executable file once known.
  static constexpr std::int64_t unknownSpan = -1, noSpan = -2;
  std::vector<const embeddedEntry*> byAddress_;
  std::unique_ptr<std::atomic<std::int64_t>[]> spans_;
};

}  // namespace

std::shared_ptr<const FileTree> assets() {
  static const auto tree = std::make_shared<const EmbeddedTree>();
  return tree;
}

}  // namespace resources
