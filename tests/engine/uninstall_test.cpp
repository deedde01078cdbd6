// The removal of an installation once its checks have passed.

#include "engine/uninstall.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// The removal moves the current directory to the temporary folder: a folder given relative to
// where the run started is still the one removed, and a folder of the same name in the
// temporary folder is not touched.
TEST(UninstallInstallation, RelativeFolderIsTheOneItNamedBeforeTheMove) {
  TempDir root;
  const fs::path start = root / "start";
  const fs::path temp = root / "temp";
  write_file(start / "apps/Kelvaro/kelvaro", "installed\n");
  write_file(temp / "apps/Kelvaro/kelvaro", "someone else's\n");
  write_file(root / "data/Kelvaro/updater/config.json", "{}\n");
  SavedEnv saved({"TMPDIR"});
  ::setenv("TMPDIR", temp.c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(start);

  auto removal = RemovalFolder::open("apps/Kelvaro");
  ASSERT_TRUE(removal.has_value()) << removal.error();
  const Status removed = uninstall_installation(*removal, root / "data/Kelvaro");
  const fs::path after = fs::current_path();
  fs::current_path(cwd);

  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(after, temp);
  EXPECT_FALSE(fs::exists(start / "apps/Kelvaro"));
  EXPECT_TRUE(fs::is_directory(start / "apps"));
  EXPECT_FALSE(fs::exists(root / "data/Kelvaro"));
  EXPECT_EQ(read_file(temp / "apps/Kelvaro/kelvaro"), "someone else's\n");
}

// The folder is renamed away once opened and another put at its name: the removal empties the
// folder it opened, and the one that now stands at the name stays.
TEST(UninstallInstallation, OnlyTheFolderOpenedIsRemoved) {
  TempDir root;
  write_file(root / "Kelvaro/kelvaro", "installed\n");
  auto removal = RemovalFolder::open(root / "Kelvaro");
  ASSERT_TRUE(removal.has_value()) << removal.error();
  fs::rename(root / "Kelvaro", root / "moved");
  fs::create_directory(root / "Kelvaro");

  const Status removed = remove_install_tree(*removal);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(root / "moved/kelvaro"));
  EXPECT_TRUE(fs::is_directory(root / "Kelvaro"));
}

}  // namespace
}  // namespace kelvaro::test
