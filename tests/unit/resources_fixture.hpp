// What the build put into the resource stores, read back from the build tree, so the tests
// hold whatever names and sizes the current front end and icons have.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "files.hpp"
#include "resources_build.hpp"

namespace restest {

namespace fs = std::filesystem;

using testsupport::readFile;

// Resource name -> source file: the icons and every built front-end file.
inline std::map<std::string, fs::path> expectedTable() {
  std::map<std::string, fs::path> table = {
      {"resources/icon.icns", fs::path(ZA_ICON_DIR) / "icon.icns"},
      {"resources/icon.ico", fs::path(ZA_ICON_DIR) / "icon.ico"},
      {"resources/icon.png", fs::path(ZA_ICON_DIR) / "icon.png"},
      {"resources/icon.svg", fs::path(ZA_ICON_SVG)},
      {"shell/bridge.zip", fs::path(ZA_SHELL_DIR) / "bridge.zip"},
      {"shell/runtime.zip", fs::path(ZA_SHELL_DIR) / "runtime.zip"},
  };
  for (const auto& e : fs::recursive_directory_iterator(ZA_FRONTEND_OUT))
    if (e.is_regular_file())
      table["resources/web/" + fs::relative(e.path(), ZA_FRONTEND_OUT).generic_string()] = e.path();
  return table;
}

// A fresh empty folder, removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zephal-res-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

}  // namespace restest
