#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

TEST(LogTimestamp, KnownInstants) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {1769846709, "2026-01-31T08:05:09Z"},
      {951868799, "2000-02-29T23:59:59Z"},  // leap day of a year divisible by 400
      {1709208000, "2024-02-29T12:00:00Z"},
      {1709251200, "2024-03-01T00:00:00Z"},  // the day after a leap day
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      // Before 1970 the real date is written, rounded down to the second's own day.
      {-1, "1969-12-31T23:59:59Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      // Beyond four-digit years the stamp stays at the nearest one that fits.
      {std::numeric_limits<std::int64_t>::min(), "0000-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(format_timestamp(seconds), text) << seconds;
  }
}

bool is_leap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Walks every day from 0000-03-01 to 9999-12-31 and checks that the stamp of each midnight
// follows the last by the calendar's own rules.
TEST(LogTimestamp, EveryDayFollowsTheLast) {
  constexpr std::int64_t first_day = -719468;  // 0000-03-01, in days since 1970-01-01
  Date date{0, 3, 1};
  for (std::int64_t days = first_day; days <= 2932896; ++days) {
    if (days > first_day && ++date.day > days_in_month(date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
    const std::string want =
        fmt::format("{:04}-{:02}-{:02}T00:00:00Z", date.year, date.month, date.day);
    ASSERT_EQ(format_timestamp(days * 86400), want) << days;
  }
  EXPECT_EQ(date.year, 9999);
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00Z");
}

TEST(LogLine, Format) {
  EXPECT_EQ(format_log_line(1769846709, LogLevel::Info, "started"),
            "2026-01-31T08:05:09Z | INFO | started\n");
  EXPECT_EQ(format_log_line(0, LogLevel::Error, ""), "1970-01-01T00:00:00Z | ERROR | \n");
}

// Whatever a message holds, it stays on its line and reads back to one text only.
TEST(LogLine, MessagesAreEscapedOnTheirLine) {
  const struct {
    std::string message;
    std::string logged;
  } cases[] = {
      {"a {} b\nsecond | line", "a {} b\\nsecond | line"},
      {"cr\r esc\x1b[2J tab\t del\x7f nul" + std::string(1, '\0'),
       "cr\\r esc\\x1b[2J tab\\t del\\x7f nul\\0"},
      {"nel \xc2\x85 csi \xc2\x9b lone \x9b", "nel \\u0085 csi \\u009b lone \\x9b"},
      // A backslash is doubled, so a name holding "\n" is told from a line feed.
      {"C:\\n and \\", "C:\\\\n and \\\\"},
      {"Привет, ß", "Привет, ß"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(0, LogLevel::Warn, c.message),
              "1970-01-01T00:00:00Z | WARN | " + c.logged + "\n")
        << c.logged;
  }
}

// Checks "{timestamp} | {level} | {message}\n" with a UTC stamp within [earliest, latest].
void expect_line(const std::string& line, std::string_view level, std::string_view message,
                 std::time_t earliest, std::time_t latest) {
  const std::string tail = fmt::format(" | {} | {}\n", level, message);
  ASSERT_EQ(line.size(), 20 + tail.size()) << line;
  EXPECT_EQ(line.substr(20), tail);
  std::tm tm{};
  const std::string stamp = line.substr(0, 20);
  const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  ASSERT_TRUE(end && *end == 0) << stamp;
  const std::time_t seconds = timegm(&tm);
  EXPECT_EQ(format_timestamp(seconds), stamp);
  EXPECT_GE(seconds, earliest) << stamp;
  EXPECT_LE(seconds, latest) << stamp;
}

// Now, in whole seconds of the clock the log stamps with. time() reads a coarser clock that can
// still be in the last second when the log's clock has passed into the next.
std::time_t now_seconds() {
  return std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFile::close(); }
  void TearDown() override { LogFile::close(); }

  bool open_log() {
    return LogFile::open_once([&] {
      return ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    });
  }
  std::filesystem::path log_path() const { return dir_.path() / "updater.log"; }

  TempDir dir_;
};

TEST_F(LogFileTest, StandardErrorAlwaysAndTheFileOnceOpen) {
  const std::time_t earliest = now_seconds();
  ::testing::internal::CaptureStderr();
  log_warn("before the file");
  ASSERT_FALSE(LogFile::is_open());
  // A failed open leaves logging on standard error only, and a later open may still succeed.
  EXPECT_FALSE(LogFile::open_once([] { return -1; }));
  log_info("file {} failed", "open");
  ASSERT_TRUE(open_log());
  log_error("fatal: {}", "broken");
  log_info("with {braces}");
  // Once a file is set, further opens are not run.
  bool ran = false;
  EXPECT_TRUE(LogFile::open_once([&] {
    ran = true;
    return -1;
  }));
  EXPECT_FALSE(ran);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::time_t latest = now_seconds();

  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 4u) << err;
  expect_line(lines[0], "WARN", "before the file", earliest, latest);
  expect_line(lines[1], "INFO", "file open failed", earliest, latest);
  expect_line(lines[2], "ERROR", "fatal: broken", earliest, latest);
  expect_line(lines[3], "INFO", "with {braces}", earliest, latest);
  EXPECT_EQ(read_file(log_path()), lines[2] + lines[3]);
}

TEST_F(LogFileTest, ConcurrentWritersLeaveWholeLines) {
  ASSERT_TRUE(open_log());
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Long messages make torn writes visible.
  const std::string padding(300, 'x');
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log_info("thread {} line {} {}", t, i, padding);
      });
    }
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const std::string& output : {err, read_file(log_path())}) {
    std::map<int, int> next_line;  // per thread, lines arrive in their own order
    std::istringstream in(output);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
      int t = -1, i = -1;
      char rest[400] = {};
      ASSERT_EQ(std::sscanf(line.c_str() + 20, " | INFO | thread %d line %d %399s", &t, &i, rest),
                3)
          << line;
      ASSERT_EQ(rest, padding) << line;
      ASSERT_EQ(i, next_line[t]++) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
}

}  // namespace
}  // namespace kelvaro::test
