#include "engine/file_flusher.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// A written file, or (when `written` is false) the read end of a pipe, which no fdatasync
// takes: it stands for a file whose bytes cannot be written out.
struct Added {
  std::string name;
  bool written;
};

struct FlushCase {
  const char* what;
  std::size_t per_file_limit;
  std::vector<Added> files;
  const char* error;  // "" for success
};

class FileFlusherTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FileFlusherTest, FlushesEveryFileAndReportsTheFirstThatFails) {
  const FlushCase& c = GetParam();
  TempDir tmp;
  UniqueFd tree(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(tree);
  std::vector<UniqueFd> pipe_ends;
  {
    FileFlusher flusher(tree.get(), tmp.path(), c.per_file_limit);
    for (const auto& file : c.files) {
      const fs::path path = tmp.path() / file.name;
      if (file.written) {
        write_file(path, "bytes of " + file.name);
        flusher.add(UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)), path);
      } else {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        pipe_ends.emplace_back(ends[1]);
        flusher.add(UniqueFd(ends[0]), path);
      }
    }
    const Status finished = flusher.finish();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(finished) << finished.error();
    } else {
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error(), fmt::format("flush {}: {}", (tmp.path() / c.error).string(),
                                              os_error_text(EINVAL)));
    }
  }
  for (const auto& file : c.files) {
    if (file.written) {
      EXPECT_EQ(read_file(tmp.path() / file.name), "bytes of " + file.name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFlusherTest,
    ::testing::Values(
        FlushCase{"nothing added", 8, {}, ""},
        FlushCase{"every file by itself", 8, {{"a", true}, {"b", true}, {"c", true}}, ""},
        FlushCase{"one cannot be written out", 8, {{"a", true}, {"b", false}, {"c", true}}, "b"},
        FlushCase{"the first failure wins", 8, {{"a", false}, {"b", true}, {"c", false}}, "a"},
        // Past the limit a file is only closed, and the file system is flushed at the end.
        FlushCase{"past the limit", 1, {{"a", true}, {"b", false}, {"c", true}}, ""},
        FlushCase{"failure before the limit", 1, {{"a", false}, {"b", true}}, "a"},
        // More files than the queue holds: adding waits for room.
        FlushCase{"a long run", 1000,
                  [] {
                    std::vector<Added> many;
                    for (int i = 0; i < 100; ++i) many.push_back({std::to_string(i), true});
                    return many;
                  }(),
                  ""}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace kelvaro::test
