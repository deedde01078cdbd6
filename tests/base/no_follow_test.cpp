#include "base/no_follow.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/parallel_removal.h"
#include "tests/support/bind_mount.h"
#include "tests/support/deep_chain.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// root/a/b/file, root/f (a file), root/l -> outside (a folder), root/a/lf -> outside/victim,
// and the outside folder beside the root.
class NoFollowTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "a/b/file", "inside");
    write_file(root_ / "f", "file");
    write_file(outside_ / "victim", "outside");
    fs::create_directory_symlink(outside_, root_ / "l");
    fs::create_symlink(outside_ / "victim", root_ / "a/lf");
    auto fd = open_folder(root_);
    ASSERT_TRUE(fd);
    root_fd_ = std::move(*fd);
  }
  void TearDown() override {
    // Nothing outside changed, whatever the test did inside.
    EXPECT_EQ(read_file(outside_ / "victim"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  }
  int root() const { return root_fd_.get(); }
  // A folder beside the root with a file in "sub", bound onto root/a/b/mounted.
  std::unique_ptr<BindMount> mount_other() {
    write_file(other_ / "sub/file", "on another file system");
    fs::create_directories(root_ / "a/b/mounted");
    return std::make_unique<BindMount>(other_, root_ / "a/b/mounted");
  }

  TempDir tmp_;
  fs::path root_ = tmp_.path() / "root";
  fs::path outside_ = tmp_.path() / "outside";
  fs::path other_ = tmp_.path() / "other";
  UniqueFd root_fd_;
};

TEST_F(NoFollowTest, FoldersOnTheWayMustBeRealFolders) {
  const struct {
    std::string rel;
    int error;  // 0: opens
  } cases[] = {
      {"", 0},
      {"a", 0},
      {"a/b", 0},
      {"a//b/", 0},
      // Linux reports a link where a folder is opened as no folder.
      {"l", ENOTDIR},
      {"l/x", ENOTDIR},
      {"a/lf", ENOTDIR},
      {"f", ENOTDIR},
      {"f/x", ENOTDIR},
      {"missing", ENOENT},
      {"../root", EINVAL},
      {"a/./b", EINVAL},
  };
  for (const auto& c : cases) {
    auto fd = open_dir_below(root(), c.rel);
    EXPECT_EQ(fd ? 0 : fd.error(), c.error) << c.rel;
  }
  FolderCursor cursor(root());
  for (const auto& c : cases) {
    auto fd = cursor.open(c.rel);
    EXPECT_EQ(fd ? 0 : fd.error(), c.error) << "cursor " << c.rel;
  }
}

TEST_F(NoFollowTest, EntriesAreNeverFollowed) {
  auto link = lstat_below(root(), "a/lf");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  EXPECT_EQ(lstat_below(root(), "l/victim").error(), ENOTDIR);
  EXPECT_EQ(open_below(root(), "a/lf", O_RDONLY).error(), ELOOP);
  EXPECT_EQ(open_below(root(), "l/victim", O_WRONLY | O_TRUNC).error(), ENOTDIR);
  EXPECT_EQ(open_below(root(), "l/new", O_WRONLY | O_CREAT | O_EXCL, 0644).error(), ENOTDIR);
  EXPECT_EQ(rename_below(root(), "a/b/file", "l/file").error(), ENOTDIR);
  EXPECT_EQ(rename_below(root(), "l/victim", "stolen").error(), ENOTDIR);
  EXPECT_EQ(read_file(root_ / "a/b/file"), "inside");
  // A rename moves the link itself.
  EXPECT_TRUE(rename_below(root(), "a/lf", "moved"));
  EXPECT_TRUE(fs::is_symlink(root_ / "moved"));
}

TEST_F(NoFollowTest, MakingFoldersReplacesWhatIsNoFolderOnlyWhenAsked) {
  EXPECT_EQ(make_dirs_below(root(), "l/new").error(), ENOTDIR);
  EXPECT_EQ(make_dirs_below(root(), "f/new").error(), ENOTDIR);
  ASSERT_TRUE(make_dirs_below(root(), "a/b/c/d"));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c/d"));
  ASSERT_TRUE(make_dirs_below(root(), "l/new", /*replace=*/true));
  EXPECT_FALSE(fs::is_symlink(root_ / "l"));
  EXPECT_TRUE(fs::is_directory(root_ / "l/new"));
  ASSERT_TRUE(make_dirs_below(root(), "f/new", /*replace=*/true));
  EXPECT_TRUE(fs::is_directory(root_ / "f/new"));
}

// Both removals of a tree: one entry after another, and the files first on every core.
using TreeRemover = OsStatus (*)(int, std::string_view);

class TreeRemovalTest : public NoFollowTest, public testing::WithParamInterface<TreeRemover> {
 protected:
  // 0 or the errno, as the cases read it.
  int remove(std::string_view rel) {
    const OsStatus removed = GetParam()(root(), rel);
    return removed ? 0 : removed.error();
  }
};

TEST_P(TreeRemovalTest, TreesAreRemovedWithoutEnteringLinks) {
  fs::create_directory_symlink(outside_, root_ / "a/b/deep-link");
  EXPECT_EQ(remove("a"), 0);
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_EQ(remove("l"), 0);  // the link goes, not what it names
  EXPECT_FALSE(fs::is_symlink(root_ / "l"));
  EXPECT_EQ(remove("f"), 0);
  EXPECT_FALSE(fs::exists(root_ / "f"));
  EXPECT_EQ(remove("missing/x"), 0);
  EXPECT_TRUE(remove_tree(root_));
  EXPECT_FALSE(fs::exists(root_));
}

// More folders than the parallel removal holds open at once: the rest still goes.
TEST_P(TreeRemovalTest, WideTreesAreRemovedWhole) {
  for (int i = 0; i < 300; ++i) write_file(root_ / "wide" / std::to_string(i) / "file", "x");
  EXPECT_EQ(remove("wide"), 0);
  EXPECT_FALSE(fs::exists(root_ / "wide"));
}

// The outside folder bind-mounted inside the tree: the removal stops there, warns, gives
// EBUSY, and removes everything else; once unmounted, the folder goes too.
TEST_P(TreeRemovalTest, TreesAreRemovedWithoutEnteringOtherFileSystems) {
  fs::create_directories(root_ / "a/b/mounted");
  write_file(root_ / "a/b/sibling", "goes");
  const fs::path mounted = root_ / "a/b/mounted";
  if (::geteuid() != 0 ||
      ::mount(outside_.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "needs the right to make a bind mount";
  }
  {
    // Unmounted whatever happens, before the temporary folder is cleaned up through it.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
        &mounted, [](const fs::path* at) { ::umount2(at->c_str(), MNT_DETACH); });
    EXPECT_EQ(remove("a"), EBUSY);
    EXPECT_EQ(read_file(mounted / "victim"), "outside");
    EXPECT_FALSE(fs::exists(root_ / "a/b/sibling"));
    EXPECT_FALSE(fs::exists(root_ / "a/b/file"));
    EXPECT_FALSE(fs::is_symlink(root_ / "a/lf"));
  }
  EXPECT_EQ(remove("a"), 0);
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

// Deeper than a path can name, and than the descriptors a process may hold: all of it goes.
TEST_P(TreeRemovalTest, ChainsOfAnyDepthAreRemovedWhole) {
  const TempDir dir = fast_temp_dir();
  write_file(dir / "a/file", "x");
  const DeepChain chain(dir / "a/deep", 30000, /*with_file=*/true);
  ASSERT_TRUE(chain.ok());
  auto fd = open_folder(dir.path());
  ASSERT_TRUE(fd);
  EXPECT_TRUE(GetParam()(fd->get(), "a"));
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// A folder of another file system on the way to what is removed: nothing below it goes.
TEST_P(TreeRemovalTest, NothingBeyondAMountPointOnTheWayIsRemoved) {
  const auto mount = mount_other();
  if (!mount->ok()) GTEST_SKIP() << "needs the right to make a bind mount";
  EXPECT_EQ(remove("a/b/mounted/sub"), EBUSY);
  EXPECT_EQ(read_file(other_ / "sub/file"), "on another file system");
}

INSTANTIATE_TEST_SUITE_P(Removals, TreeRemovalTest,
                         testing::Values(&remove_tree_below, &remove_tree_below_in_parallel),
                         [](const testing::TestParamInfo<TreeRemover>& info) {
                           return info.index == 0 ? "OneByOne" : "InParallel";
                         });

// Given the folder whose file system they stay on, the calls below it never pass a mount point
// on the way, and a removal never starts in a folder reached through one.
TEST_F(NoFollowTest, CallsThatStayOnAFileSystemNeverPassAMountPoint) {
  const auto mount = mount_other();
  if (!mount->ok()) GTEST_SKIP() << "needs the right to make a bind mount";
  EXPECT_EQ(open_dir_below(root(), "a/b/mounted/sub", StayOn{root()}).error(), EXDEV);
  EXPECT_EQ(lstat_below(root(), "a/b/mounted/sub", StayOn{root()}).error(), EXDEV);
  EXPECT_TRUE(lstat_below(root(), "a/b/mounted", StayOn{root()}));
  EXPECT_TRUE(open_dir_below(root(), "a/b", StayOn{root()}));
  auto inside = open_dir_below(root(), "a/b/mounted");
  ASSERT_TRUE(inside);
  EXPECT_EQ(remove_tree_at(inside->get(), "sub", StayOn{root()}).error(), EBUSY);
  EXPECT_EQ(read_file(other_ / "sub/file"), "on another file system");
}

TEST_F(NoFollowTest, MountOfTellsFileSystemsApart) {
  auto here = mount_of(root(), "");
  auto below = mount_of(root(), "f");
  ASSERT_TRUE(here && below);
  EXPECT_EQ(*here, *below);
  auto proc = open_folder("/proc");
  ASSERT_TRUE(proc);
  auto other = mount_of(proc->get(), "");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *here);
}

}  // namespace
}  // namespace kelvaro::test
