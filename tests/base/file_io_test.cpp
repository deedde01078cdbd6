#include "base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

TEST(ReadWholeFile, GivesTheBytesOrTheSystemsErrorWithoutThrowing) {
  TempDir dir;
  const std::string bytes = std::string("a\0b\n", 4) + std::string(20'000, 'x');
  write_file(dir / "file", bytes);
  write_file(dir / "empty", "");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_EQ(read_whole_file(dir / "file"), bytes);
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
  const auto missing = read_whole_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A file whose size the folder entry does not give is still read to its end.
  const auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
  // A folder opens but cannot be read: an error, where a stream read would throw.
  const auto folder = read_whole_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// A cap stops the read one byte past it, also for a file whose size the metadata does not
// give, and leaves the buffer empty.
TEST(ReadAllInto, StopsPastTheCap) {
  TempDir dir;
  write_file(dir / "sparse", "");
  std::filesystem::resize_file(dir / "sparse", std::uint64_t{8} << 30);
  ByteBuffer out;
  const auto read = [&](const std::filesystem::path& path, std::uint64_t cap) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return read_all_into(fd.get(), out, cap);
  };
  EXPECT_EQ(read(dir / "sparse", 1 << 20), fail("larger than 1048576 bytes"));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(read("/proc/self/status", 64), fail("larger than 64 bytes"));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(read("/proc/self/status", 1 << 20));
  EXPECT_TRUE(
      std::string_view(reinterpret_cast<const char*>(out.data()), out.size()).starts_with("Name:"));
}

// A pipe gives its bytes in pieces of its own choosing; the full read and write take them all.
TEST(FullReadWrite, RepeatShortCallsUntilDoneOrAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const std::string sent(200'000, 'p');  // more than the pipe holds at once
  std::thread writer([&] {
    EXPECT_TRUE(write_full(write_end.get(), sent));
    write_end.reset();
  });
  std::string first(1000, '\0');
  auto got = read_full(read_end.get(), first.data(), first.size());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, first.size());
  auto rest = read_all(read_end.get());
  writer.join();
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(first + *rest, sent);

  TempDir dir;
  write_file(dir / "file", "0123456789");
  const UniqueFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[8];
  auto tail = pread_full(file.get(), buffer, sizeof buffer, 6);
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::string_view(buffer, *tail), "6789");  // short only at the end
  auto bad = read_full(-1, buffer, sizeof buffer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Bad file descriptor (os error 9)");
  EXPECT_EQ(write_full(-1, "x").error(), "Bad file descriptor (os error 9)");
}

TEST(CreateParentDirs, CreatesWhatIsMissingOrNamesTheFolder) {
  TempDir dir;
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
}  // namespace kelvaro::test
