// The front end's files compiled into the program, as a tree the web service can serve.
#pragma once

#include <memory>

#include "web/filetree.hpp"

namespace resources {

// The embedded file tree: paths begin with resources/web/.
std::shared_ptr<const web::FileTree> assets();

}  // namespace resources
