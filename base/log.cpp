/*
 * Builds one escaped, time-stamped line per message and writes it to standard error and then, when
 * one is set, to a process-wide log file. The file's descriptor sits in one shared state, and
 * writing, opening and closing take its mutex, so no line goes to a descriptor while it is being
 * closed. Exceptions stop inside log_line and open_once.
 */
#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/file_io.h"
#include "base/utf8.h"

namespace kelvaro {

namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range a four-digit year can show.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

struct LogFileState {
  std::mutex lock;
  int fd = -1;
};

// Built on first use, so a line logged before main runs finds the mutex ready.
LogFileState& log_file_state() {
  static LogFileState state;
  return state;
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

std::string format_timestamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{std::clamp(unix_seconds, kFirstSecond, kLastSecond)}};
  // floor rounds towards the past where a cast would round towards zero: -1 second gives the day
  // 1969-12-31 and the time 23:59:59, not a negative time.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view message) {
  // Messages carry names from folders and the network: escaped, none of them can end the line
  // and forge the next one, nor reach a terminal as a control sequence.
  return fmt::format("{} | {} | {}\n", format_timestamp(unix_seconds), level_text(level),
                     escape_control_chars(message, Backslashes::doubled));
}

void log_line(LogLevel level, std::string_view message) noexcept {
  try {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string line = format_log_line(now.time_since_epoch().count(), level, message);
    (void)write_full(STDERR_FILENO, line);
    LogFileState& state = log_file_state();
    // Guards the file only. Standard error has been written by now, so lines of two threads may
    // come in a different order there.
    std::lock_guard guard(state.lock);
    if (state.fd >= 0) (void)write_full(state.fd, line);
  } catch (...) {
    // Logging never stops the program.
  }
}

bool LogFile::open_once(const std::function<int()>& open) {
  LogFileState& state = log_file_state();
  std::lock_guard guard(state.lock);
  // `open` runs with the lock held, so it must not log: log_line would wait for the same mutex. A
  // failed call leaves no file set, and the next one tries again.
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
