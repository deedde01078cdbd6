#include "base/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

constexpr int levels = 40;  // more than stay open at once

// root/0/1/…/39, and a folder "elsewhere" beside 0.
fs::path make_levels(const TempDir& dir) {
  fs::path deepest = dir / "root";
  for (int level = 0; level < levels; ++level) deepest /= std::to_string(level);
  fs::create_directories(deepest);
  fs::create_directory(dir / "root/elsewhere");
  return deepest;
}

// Goes down the chain root/0/…/39 from the root's descriptor.
void descend(const TempDir& dir, FolderChain& chain) {
  ASSERT_TRUE(chain.enter(UniqueFd(::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY))));
  for (int level = 0; level < levels; ++level) {
    UniqueFd below(::openat(chain.current(), std::to_string(level).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    ASSERT_TRUE(below);
    ASSERT_TRUE(chain.enter(std::move(below)));
  }
}

// The folder a descriptor is open on, as its device and inode.
std::pair<dev_t, ino_t> id_of(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

std::pair<dev_t, ino_t> id_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_dev, st.st_ino};
}

TEST(FolderChain, TheWayBackUpMeetsEachFolderAgain) {
  TempDir dir;
  make_levels(dir);
  FolderChain chain;
  ASSERT_NO_FATAL_FAILURE(descend(dir, chain));
  fs::path expected = dir / "root";
  for (int level = 0; level < levels - 1; ++level) expected /= std::to_string(level);
  while (chain.depth() > 1) {
    ASSERT_TRUE(chain.leave());
    EXPECT_EQ(id_of(chain.current()), id_of(expected)) << expected;
    expected = expected.parent_path();
  }
  ASSERT_TRUE(chain.leave());
  EXPECT_TRUE(chain.empty());
}

// A folder closed on the way down is never taken for another: when its child moved elsewhere
// meanwhile, the way back up ends there.
TEST(FolderChain, AMovedFolderEndsTheWayBackUp) {
  TempDir dir;
  make_levels(dir);
  FolderChain chain;
  ASSERT_NO_FATAL_FAILURE(descend(dir, chain));
  fs::rename(dir / "root/0/1/2", dir / "root/elsewhere/2");
  int error = 0;
  while (!chain.empty() && error == 0) {
    auto left = chain.leave();
    if (!left) error = left.error();
  }
  EXPECT_EQ(error, ESTALE);
  // It ended on leaving folder 2, whose parent is no longer folder 1: root, 0 and 1 were left.
  EXPECT_EQ(chain.depth(), 3u);
}

}  // namespace
}  // namespace kelvaro::test
