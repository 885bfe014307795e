#include "resources/assets.hpp"

#include <map>

#include "resources/embedded.hpp"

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
    }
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
};

}  // namespace

std::shared_ptr<const FileTree> assets() {
  static const auto tree = std::make_shared<const EmbeddedTree>();
  return tree;
}

}  // namespace resources
