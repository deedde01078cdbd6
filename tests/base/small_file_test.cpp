#include "base/small_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// Every kind of thing that can stand at a small file's place, read with a cap of 100 bytes:
// only a regular file within the cap is read, and nothing blocks (a pipe without a writer
// would hold a blocking open or read forever).
TEST(SmallFile, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  write_file(dir / "exact", std::string(100, 'e'));
  write_file(dir / "over", std::string(101, 'o'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "exact", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");
  // Sparse: a reader that took the size at its word would want 8 GiB of memory.
  { std::ofstream(dir / "huge").close(); }
  fs::resize_file(dir / "huge", std::uint64_t{8} << 30);

  const std::string loop = "Too many levels of symbolic links (os error 40)";
  struct Case {
    std::string name;
    Links links;
    Result<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"exact", Links::refuse, std::string(100, 'e')},
      {"over", Links::refuse, fail("larger than 100 bytes")},
      {"huge", Links::refuse, fail("larger than 100 bytes")},
      {"fifo", Links::follow, fail("not a regular file")},
      {"folder", Links::follow, fail("not a regular file")},
      {"zero", Links::follow, fail("not a regular file")},
      {"zero", Links::refuse, fail(loop)},
      {"link", Links::follow, std::string(100, 'e')},
      {"link", Links::refuse, fail(loop)},
      {"missing", Links::follow, fail("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_small_file(dir / c.name, 100, c.links), c.expected)
        << c.name << (c.links == Links::follow ? " followed" : " not followed");
  }
}

// A file whose size its metadata does not tell (as /proc's files) is read to its end, but no
// further than the cap.
TEST(SmallFile, AFileWithoutASizeIsReadUpToTheCap) {
  const auto status = read_small_file("/proc/self/status", 1 << 20, Links::follow);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
  EXPECT_EQ(read_small_file("/proc/self/status", 64, Links::follow), fail("larger than 64 bytes"));
}

}  // namespace
}  // namespace kelvaro::test
