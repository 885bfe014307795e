// A file tree over a directory on disk (the -l mode).
#pragma once

#include <memory>
#include <string>

#include "resources/filetree.hpp"

namespace web {

std::shared_ptr<const resources::FileTree> diskTree(std::string root);

}  // namespace web
