#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resources/assets.hpp"
#include "resources/bindata.hpp"
#include "resources_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using restest::readFile;

std::vector<std::pair<std::string, bool>> listing(const resources::FileTree& tree, std::string_view name) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& e : tree.list(name, ec)) out.emplace_back(e.name, e.dir);
  EXPECT_FALSE(ec) << name << ": " << ec.message();
  return out;
}

TEST(EmbeddedTree, MirrorsTheBuiltFrontEndFolderUnderResourcesWeb) {
  const auto tree = resources::assets();
  ASSERT_TRUE(tree);
  using Entries = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(listing(*tree, "."), (Entries{{"resources", true}}));
  EXPECT_EQ(listing(*tree, "resources"), (Entries{{"web", true}}));

  // Every folder lists what is on disk, sorted; every file has its size, no time, its bytes.
  std::vector<fs::path> folders = {ZA_FRONTEND_OUT};
  for (const auto& e : fs::recursive_directory_iterator(ZA_FRONTEND_OUT))
    if (e.is_directory()) folders.push_back(e.path());
  size_t files = 0;
  for (const auto& folder : folders) {
    const std::string rel = fs::relative(folder, ZA_FRONTEND_OUT).generic_string();
    const std::string name = rel == "." ? "resources/web" : "resources/web/" + rel;
    Entries wanted;
    for (const auto& e : fs::directory_iterator(folder)) wanted.emplace_back(e.path().filename(), e.is_directory());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(listing(*tree, name), wanted) << name;

    for (const auto& [child, isDir] : wanted) {
      const std::string childName = name + "/" + child;
      std::error_code ec;
      const auto node = tree->stat(childName, ec);
      ASSERT_TRUE(node) << childName;
      EXPECT_EQ(node->dir, isDir);
      EXPECT_FALSE(node->modTime.has_value());
      if (isDir) continue;
      ++files;
      const std::string bytes = readFile(folder / child);
      EXPECT_EQ(node->size, bytes.size());
      std::string holder;
      const auto content = tree->content(childName, holder, ec);
      ASSERT_TRUE(content) << childName;
      EXPECT_TRUE(*content == bytes) << childName;
      EXPECT_TRUE(holder.empty());  // a view into the program, not a copy
      // The table carries the same bytes.
      EXPECT_TRUE(*resources::Asset(childName) == bytes) << childName;
    }
  }
  EXPECT_GE(files, 3u);  // index.html, favicon.ico, a script
  std::error_code ec;
  EXPECT_TRUE(tree->stat("resources/web/index.html", ec));
  EXPECT_TRUE(tree->stat("resources/web/favicon.ico", ec));
}

TEST(EmbeddedTree, AnswersMissingNamesAndWrongKindsWithErrors) {
  const auto tree = resources::assets();
  std::string holder;
  std::error_code ec;
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  for (const char* name : {"", "/resources", "resources/", "resources/web/nope.js", "./resources",
                           "resources/icon.png"}) {
    EXPECT_FALSE(tree->stat(name, ec)) << name;
    EXPECT_EQ(ec, missing) << name;
    EXPECT_FALSE(tree->content(name, holder, ec)) << name;
    EXPECT_EQ(ec, missing) << name;
    tree->list(name, ec);
    EXPECT_EQ(ec, missing) << name;
  }
  EXPECT_FALSE(tree->content("resources/web", holder, ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::is_a_directory));
  EXPECT_FALSE(tree->content(".", holder, ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::is_a_directory));
  EXPECT_TRUE(tree->list("resources/web/index.html", ec).empty());
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  const auto root = tree->stat(".", ec);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->dir);
}

}  // namespace
