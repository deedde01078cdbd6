/*
 * Checks write_atomic on a real file system, each case in its own TempDir: the content goes to the
 * name append_tmp_suffix gives and is then renamed over the target. The failure cases compare the
 * error text, which names the failing step, and look at what is left on disk. Those texts carry
 * Linux errno numbers and wording.
 */
#include "format/atomic_write.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

TEST(AppendTmpSuffix, AppendsToTheWholeText) {
  // The suffix follows the extension instead of replacing it, which would give installed.tmp.
  EXPECT_EQ(append_tmp_suffix("a/installed.json"), std::filesystem::path("a/installed.json.tmp"));
  EXPECT_EQ(append_tmp_suffix("config.json"), std::filesystem::path("config.json.tmp"));
  EXPECT_EQ(append_tmp_suffix("/x/y.tar.gz"), std::filesystem::path("/x/y.tar.gz.tmp"));
}

TEST(WriteAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "deep/er/installed.json";  // parents do not exist yet
  // The first text is longer than the second, so reusing the old file without truncating it would
  // leave a tail after "new".
  ASSERT_TRUE(write_atomic(target, std::string_view("old content, longer")));
  ASSERT_TRUE(write_atomic(target, to_bytes("new")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(append_tmp_suffix(target)));
}

TEST(WriteAtomic, BareFileNameGoesToTheCurrentFolder) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto status = write_atomic("config.json", std::string_view("{}"));
  // The current folder belongs to the whole process. It is put back before the first ASSERT, whose
  // early return would otherwise leave later tests running in this folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

TEST(WriteAtomic, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file.
  const auto target = dir / "installed.json";
  write_file(target / "inner", "kept");
  const auto status = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fmt::format("rename {} -> {}: Is a directory (os error 21)",
                                        (dir / "installed.json.tmp").string(), target.string()));
  EXPECT_EQ(read_file(target / "inner"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir / "installed.json.tmp"));
}

TEST(WriteAtomic, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "victim", "outside");
  // The link leads to an existing file, so simply opening the temporary name for writing would
  // overwrite victim.
  std::filesystem::create_symlink(dir / "victim", dir / "config.json.tmp");
  ASSERT_TRUE(write_atomic(dir / "config.json", std::string_view("{}")));
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
  EXPECT_EQ(read_file(dir / "victim"), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "config.json"));
  // symlink_status examines the name itself; exists on the plain path would follow a link and
  // report a dangling one as absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "config.json.tmp")));
}

TEST(WriteAtomic, ErrorTextsNameTheFailingStep) {
  TempDir dir;
  write_file(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so this stops before there is a
  // temporary file.
  auto status = write_atomic(dir / "file/sub/config.json", std::string_view("{}"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fmt::format("create dir {}: Not a directory (os error 20)",
                                        (dir / "file/sub").string()));

  // The temporary name is taken by a folder: the write step fails, the target is untouched.
  write_file(dir / "config.json", "old");
  std::filesystem::create_directory(dir / "config.json.tmp");
  status = write_atomic(dir / "config.json", std::string_view("{}"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            fmt::format("write {}: File exists (os error 17)", (dir / "config.json.tmp").string()));
  EXPECT_EQ(read_file(dir / "config.json"), "old");
}

}  // namespace
}  // namespace kelvaro::test
