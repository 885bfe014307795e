// A file tree over a directory on disk (the -l mode).
#pragma once

#include <memory>
#include <string>

#include "web/filetree.hpp"

namespace web {

std::shared_ptr<const FileTree> diskTree(std::string root);

}  // namespace web
