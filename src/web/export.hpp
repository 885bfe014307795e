// POST /export: the page's tables saved as a file in the user's download folder. The page
// proposes the name and gives the text; only a plain ".csv" name in that one folder is
// written, and an existing file is never replaced.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace web {

// Far beyond any list the page shows; the request body is bounded below this anyway when it
// is form-encoded.
inline constexpr std::size_t kMaxExportBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxExportNameBytes = 200;

// Where downloads go, as `xdg-user-dir DOWNLOAD` says: XDG_DOWNLOAD_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME (else ~/.config), else ~/Downloads. Not created here.
std::string downloadFolder();

// Empty when `name` may be written, else why not (for the page).
std::string exportNameProblem(std::string_view name);

struct SavedExport {
  std::string path;   // the file written
  std::string error;  // set instead when nothing was written
};

// Writes `content` into `folder` (created when missing) as `name`, or as "name (2).csv",
// "name (3).csv" … when taken, mode 0644. The file appears whole or not at all.
SavedExport saveExport(const std::string& folder, const std::string& name, std::string_view content);

boost::asio::awaitable<void> exportFile(const Request& r, Reply& w);

}  // namespace web
