#include "resources/assets.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "resources/embedded.hpp"
#include "resources/sealedfile.hpp"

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
    copies_ = std::make_unique<std::atomic<int>[]>(byAddress_.size());
    for (size_t i = 0; i < byAddress_.size(); ++i) copies_[i] = unknownCopy;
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

  // The same bytes in a sealed in-memory file, made when the file is first sent, so starting
  // costs nothing and files nobody asks for take no memory.
  std::optional<FileSpan> fileSpan(std::string_view bytes) const override {
    const auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), bytes.data(),
                                     [](const char* p, const embeddedEntry* e) { return p < e->begin; });
    if (it == byAddress_.begin()) return std::nullopt;
    const embeddedEntry& e = **std::prev(it);
    if (bytes.data() + bytes.size() > e.end) return std::nullopt;
    std::atomic<int>& known = copies_[static_cast<size_t>(std::prev(it) - byAddress_.begin())];
    int fd = known.load(std::memory_order_acquire);
    if (fd == unknownCopy) {
      const int made = sealedCopy({e.begin, static_cast<size_t>(e.end - e.begin)});
      // Two first requests at once: the first copy made is kept, the other one dropped.
      fd = made < 0 ? noCopy : made;
      int expected = unknownCopy;
      if (!known.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
        if (made >= 0) ::close(made);
        fd = expected;
      }
    }
    if (fd == noCopy) return std::nullopt;
    return FileSpan{fd, static_cast<std::uint64_t>(bytes.data() - e.begin)};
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
  // Files by where their bytes lie, and for each its sealed copy once made. The copies live as
  // long as the tree, which lives as long as the program.
  static constexpr int unknownCopy = -2, noCopy = -1;
  std::vector<const embeddedEntry*> byAddress_;
  std::unique_ptr<std::atomic<int>[]> copies_;
};

}  // namespace

std::shared_ptr<const FileTree> assets() {
  static const auto tree = std::make_shared<const EmbeddedTree>();
  return tree;
}

}  // namespace resources
