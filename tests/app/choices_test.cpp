// The small decisions of the window's jobs: channel rows, the fresh installation's folder and
// the write check of a folder (which links open is base/web_link's).

#include "app/ui/choices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// Pins down three decisions by their results. Tables of inputs drive the channel and folder-name
// choices, while the write check runs on real files in a temporary folder that each fixture test
// gets anew. That check is judged both by its answer and by what it leaves on disk.
TEST(ChannelForRow, RowsAreCappedAtTheLastChannel) {
  // Rows 0 to 3 have their own names; 7 and the negative rows, down to INT32_MIN, must also end at
  // "test" instead of indexing outside the list.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "stable"}, {1, "beta"},  {2, "nightly"},      {3, "test"},
      {7, "test"},   {-1, "test"}, {INT32_MIN, "test"},
  };
  for (const auto& [row, name] : cases) EXPECT_EQ(channel_for_row(row), name) << row;
}

TEST(FreshInstallCandidate, KelvaroFolderIsTakenOtherwiseAppended) {
  // Only the last component counts, whole and case-sensitive: "kelvaro" and "Kelvaro2" get a
  // folder appended, while "Kelvaro/" just loses its slash. The \xff row shows that the path need
  // not be UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Apps", "/home/u/Apps/Kelvaro"},
      {"/home/u/Kelvaro", "/home/u/Kelvaro"},
      {"/home/u/kelvaro", "/home/u/kelvaro/Kelvaro"},
      {"/home/u/Kelvaro/", "/home/u/Kelvaro"},
      {"/home/u/Apps/", "/home/u/Apps/Kelvaro"},
      {"/", "/Kelvaro"},
      {"/home/u/Kelvaro2", "/home/u/Kelvaro2/Kelvaro"},
      {"/home/\xff/Kelvaro", "/home/\xff/Kelvaro"},
  };
  for (const auto& [chosen, target] : cases) {
    EXPECT_EQ(fresh_install_candidate(chosen), fs::path(target)) << chosen;
  }
}

class FolderIsWritable : public ::testing::Test {
 protected:
  const fs::path& path() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(FolderIsWritable, CreatesMissingFoldersAndLeavesNoProbe) {
  const fs::path folder = path() / "a/b/Kelvaro";
  EXPECT_TRUE(folder_is_writable(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / ".kelva-write-probe"));
}

TEST_F(FolderIsWritable, ReadOnlyFolderAndFileInTheWay) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path locked = path() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  EXPECT_FALSE(folder_is_writable(locked));
  // This folder is missing, and it cannot be made because its parent is read-only.
  EXPECT_FALSE(folder_is_writable(locked / "below"));
  ::chmod(locked.c_str(), 0755);

  write_file(path() / "file", "x");
  EXPECT_FALSE(folder_is_writable(path() / "file"));
}

TEST_F(FolderIsWritable, ProbeNeverWritesThroughALink) {
  const fs::path folder = path() / "dir";
  fs::create_directories(folder);
  write_file(path() / "victim", "keep me");
  fs::create_symlink(path() / "victim", folder / ".kelva-write-probe");
  EXPECT_TRUE(folder_is_writable(folder));
  EXPECT_EQ(read_file(path() / "victim"), "keep me");
  // exists() follows links and the victim is still there, so false means that the link itself is
  // gone.
  EXPECT_FALSE(fs::exists(folder / ".kelva-write-probe"));
}

}  // namespace
}  // namespace kelvaro::test
