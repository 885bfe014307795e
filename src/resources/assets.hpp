// The front end's files compiled into the program, as a tree the web service can serve.
#pragma once

#include <memory>

#include "resources/filetree.hpp"

namespace resources {

// The embedded file tree: paths begin with resources/web/.
std::shared_ptr<const FileTree> assets();

}  // namespace resources
