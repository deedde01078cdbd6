#include "base/file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/format/scratch_dir.h"

namespace kelvaro {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(ReadWholeFile, GivesTheBytesOrNoneWithoutThrowing) {
  ScratchDir dir;
  const std::string bytes = std::string("a\0b\n", 4) + std::string(20'000, 'x');
  write_file(dir / "file", bytes);
  write_file(dir / "empty", "");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_EQ(read_whole_file(dir / "file"), bytes);
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
  EXPECT_EQ(read_whole_file(dir / "missing"), std::nullopt);
  // A file whose size the folder entry does not give is still read to its end.
  const auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
  // A folder opens but cannot be read: none, where a stream read would throw.
  EXPECT_EQ(read_whole_file(dir / "folder"), std::nullopt);
}

TEST(CreateParentDirs, CreatesWhatIsMissingOrNamesTheFolder) {
  ScratchDir dir;
  ASSERT_TRUE(create_parent_dirs(dir / "a/b/c.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c.txt"));
  EXPECT_TRUE(create_parent_dirs(dir / "a/b/c.txt"));  // already there
  EXPECT_TRUE(create_parent_dirs("bare-name"));        // nothing to create

  write_file(dir / "file", "x");
  const auto blocked = create_parent_dirs(dir / "file/sub/d.txt");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), fmt::format("create dir {}: Not a directory (os error 20)",
                                         (dir / "file/sub").string()));
}

}  // namespace
}  // namespace kelvaro
