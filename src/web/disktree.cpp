// placeholder
#include "web/disktree.hpp"
namespace web {
std::shared_ptr<const FileTree> diskTree(std::string) { return nullptr; }
}  // namespace web
