/*
 * Builds trees in temporary folders and compares what the walks list, or the error they give, with
 * exact expectations. walk_tree starts from a path and walk_tree_at from a descriptor the caller
 * holds; both append to the caller's list. Most listings are compared through by_rel, as a
 * folder's order is up to the file system.
 */
#include "format/walk_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "tests/support/deep_chain.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

// rel -> full, so the order of the listing does not matter.
std::map<std::string, std::filesystem::path> by_rel(const std::vector<WalkEntry>& entries) {
  std::map<std::string, std::filesystem::path> out;
  // emplace keeps the first of two equal keys, so a file listed twice would not show in the map;
  // the first test therefore also counts the list.
  for (const auto& e : entries) out.emplace(e.rel, e.full);
  return out;
}

TEST(WalkTree, ListsRegularFilesAndSkipsNamesAtTheFirstLevelOnly) {
  TempDir dir;
  write_file(dir / "a/b/c.bin", "1");
  write_file(dir / "d.txt", "2");
  write_file(dir / ".kelva-update/staging/x", "3");
  write_file(dir / "a/.kelva-update/y", "4");
  // One file whose name holds a backslash, which Linux allows. It is listed with rel "x/y", while
  // full keeps the real name.
  write_file(dir / "x\\y", "5");
  // Folders without files add no entry, so the count stays at 4.
  std::filesystem::create_directories(dir / "empty/nested");

  std::vector<WalkEntry> out;
  const auto status = walk_tree(dir.path(), dir.path(), {".kelva-update"}, out);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(out.size(), 4u);
  const std::map<std::string, std::filesystem::path> expected{
      {"a/.kelva-update/y", dir / "a/.kelva-update/y"},
      {"a/b/c.bin", dir / "a/b/c.bin"},
      {"d.txt", dir / "d.txt"},
      {"x/y", dir / "x\\y"},
  };
  EXPECT_EQ(by_rel(out), expected);
}

// The walk of an open folder goes on in that folder when its path names another one since.
TEST(WalkTree, AnOpenFolderIsWalkedFromItsDescriptor) {
  TempDir dir;
  write_file(dir / "held/a/b", "1");
  write_file(dir / "held/x\\y", "2");
  write_file(dir / "other/not-this", "3");
  const UniqueFd held(::open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  std::filesystem::rename(dir / "held", dir / "moved");
  // The path "held" now leads to "other", while the descriptor still refers to the folder renamed
  // to "moved". A walk that went by the path would list "not-this".
  std::filesystem::create_directory_symlink(dir / "other", dir / "held");

  std::vector<WalkEntry> out;
  ASSERT_TRUE(walk_tree_at(held.get(), dir / "held", {}, out));
  std::map<std::string, std::string> listed;
  // listed keeps the name as it is on disk, where rel has the backslash turned into a slash.
  for (const auto& e : out) listed.emplace(e.rel, e.listed);
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"a/b", "a/b"}, {"x/y", "x\\y"}}));
  // full is built from the path passed in, though the files now lie under "moved".
  EXPECT_EQ(by_rel(out), (std::map<std::string, std::filesystem::path>{
                             {"a/b", dir / "held/a/b"}, {"x/y", dir / "held/x\\y"}}));

  // The descriptor is not worn out: a second walk, and a listing, find the same folder.
  std::vector<WalkEntry> again;
  ASSERT_TRUE(walk_tree_at(held.get(), dir / "held", {}, again));
  EXPECT_EQ(by_rel(again), by_rel(out));
  // Reading a folder moves the position of its open descriptor, so a listing that did not start
  // over would come out empty the second time.
  for (int listing = 0; listing < 2; ++listing) {
    auto names = list_folder(held.get());
    ASSERT_TRUE(names);
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "x\\y"}));
  }
}

TEST(WalkTree, RelativePathsStartAtTheBase) {
  TempDir dir;
  write_file(dir / "sub/inner/f", "1");
  std::vector<WalkEntry> out;
  // The walk starts in "sub" but the base is its parent, so rel begins with "sub/".
  ASSERT_TRUE(walk_tree(dir / "sub", dir.path(), {}, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rel, "sub/inner/f");
  EXPECT_EQ(out[0].full, dir / "sub/inner/f");
}

TEST(WalkTree, RefusesWhatItCannotVerifyAndKeepsEarlierEntries) {
  struct Case {
    const char* name;
    // Called once "sub" exists; the path it returns is the one the error has to name.
    std::function<std::filesystem::path(const std::filesystem::path&)> make;  // gives the culprit
    std::string text;
  };
  const std::vector<Case> cases{
      {"symlink to a file",
       [](const auto& d) {
         // The target lies outside "sub", so the walk meets the link alone.
         write_file(d / "real", "x");
         std::filesystem::create_symlink(d / "real", d / "sub/link");
         return d / "sub/link";
       },
       "unsupported entry type: {}"},
      {"symlink to a folder",
       [](const auto& d) {
         // The link leads back to its own folder: a walk that followed it would go round in
         // circles.
         std::filesystem::create_directory_symlink(d / "sub", d / "sub/loop");
         return d / "sub/loop";
       },
       "unsupported entry type: {}"},
      {"pipe",
       [](const auto& d) {
         ::mkfifo((d / "sub/fifo").c_str(), 0600);
         // Opening a pipe to read can wait for a writer without end, so the entry has to be
         // refused by its type.
         return d / "sub/fifo";
       },
       "unsupported entry type: {}"},
      {"name that is not UTF-8",
       [](const auto& d) {
         // The byte 0xff occurs in no valid UTF-8 text.
         write_file(d / "sub/bad\xff", "x");
         return d / "sub/bad\xff";
       },
       "non-utf8 path {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const auto culprit = c.make(dir.path());
    // Stands for the result of an earlier walk, which a failing one must leave in place.
    std::vector<WalkEntry> out{{"earlier", "earlier"}};
    const auto status = walk_tree(dir / "sub", dir.path(), {}, out);
    ASSERT_FALSE(status);
    // fmt::runtime is needed because the format text comes from the table and is not known when
    // compiling.
    EXPECT_EQ(status.error(), fmt::format(fmt::runtime(c.text), culprit.string()));
    EXPECT_EQ(out.front().rel, "earlier");
  }
}

TEST(WalkTree, UnreadableFoldersFailWithTheSystemError) {
  TempDir dir;
  std::vector<WalkEntry> out;
  auto status = walk_tree(dir / "missing", dir / "missing", {}, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fmt::format("read dir {}: No such file or directory (os error 2)",
                                        (dir / "missing").string()));

  if (::geteuid() != 0) {  // root reads any folder
    std::filesystem::create_directories(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    status = walk_tree(dir.path(), dir.path(), {}, out);
    ASSERT_FALSE(status);
    // The error names the inner folder that could not be read, not the one where the walk began.
    EXPECT_EQ(status.error(), fmt::format("read dir {}: Permission denied (os error 13)",
                                          (dir / "locked").string()));
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  }
}

// A chain far deeper than a path can name, and more folders deep than a process may hold
// open: its file is found with the files beside it, its path whole.
TEST(WalkTree, AChainOfAnyDepthIsWalkedWhole) {
  const TempDir dir = fast_temp_dir();
  write_file(dir / "a.txt", "1");
  write_file(dir / "z/b.txt", "2");
  // The file's relative path has 4 + 29,999 * 2 + 2 = 60,004 bytes, far over the 4096 a system
  // call takes. Declared after dir, the chain is removed before it.
  const DeepChain chain(dir / "deep", 30000, /*with_file=*/true);
  ASSERT_TRUE(chain.ok());

  std::vector<WalkEntry> out;
  const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto status = walk_tree_at(fd.get(), dir.path(), {}, out);
  // An error may quote a path of some 60,000 bytes, so the message is cut.
  ASSERT_TRUE(status) << status.error().substr(0, 200);
  const std::string deep = chain.file_rel();
  // The overlong path is compared as text and never opened, so its length does no harm here.
  EXPECT_EQ(by_rel(out),
            (std::map<std::string, std::filesystem::path>{
                {"a.txt", dir / "a.txt"}, {deep, dir / deep}, {"z/b.txt", dir / "z/b.txt"}}));
}

}  // namespace
}  // namespace kelvaro::test
