#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace kelvaro {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range a four-digit year can show.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

struct LogFileState {
  std::mutex lock;
  int fd = -1;
};

LogFileState& log_file_state() {
  static LogFileState state;
  return state;
}

// Writes all of `text`; gives up quietly on an error other than an interrupted call.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Floor division, so that times before the epoch land on the day they belong to.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

CivilDate civil_from_days(std::int64_t days) {
  // Eras of 400 years counted from 0000-03-01, so the leap day ends a year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string format_timestamp(std::int64_t unix_seconds) {
  const std::int64_t t = std::clamp(unix_seconds, kFirstSecond, kLastSecond);
  const std::int64_t days = floor_div(t, kSecondsPerDay);
  const std::int64_t rest = t - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                     rest / 3600, rest % 3600 / 60, rest % 60);
}

std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view message) {
  return fmt::format("{} | {} | {}\n", format_timestamp(unix_seconds), level_text(level), message);
}

void log_line(LogLevel level, std::string_view message) noexcept {
  try {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string line = format_log_line(now.time_since_epoch().count(), level, message);
    write_all(STDERR_FILENO, line);
    LogFileState& state = log_file_state();
    std::lock_guard guard(state.lock);
    if (state.fd >= 0) write_all(state.fd, line);
  } catch (...) {
    // Logging never stops the program.
  }
}

bool LogFile::open_once(const std::function<int()>& open) {
  LogFileState& state = log_file_state();
  std::lock_guard guard(state.lock);
  if (state.fd < 0) {
    try {
      state.fd = std::max(open(), -1);
    } catch (...) {
      state.fd = -1;
    }
  }
  return state.fd >= 0;
}

bool LogFile::is_open() {
  LogFileState& state = log_file_state();
  std::lock_guard guard(state.lock);
  return state.fd >= 0;
}

void LogFile::close() {
  LogFileState& state = log_file_state();
  std::lock_guard guard(state.lock);
  if (state.fd >= 0) ::close(state.fd);
  state.fd = -1;
}

}  // namespace kelvaro
