#pragma once

// The log line writer: "{timestamp} | {level} | {message}" to standard error and the log file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kelvaro {

enum class LogLevel { Info, Warn, Error };

// "INFO", "WARN" or "ERROR".
std::string_view level_text(LogLevel level);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC for whole seconds since the epoch. Times before 1970 are
// written as their real date; the year is kept within 0000..9999 so it stays four digits.
std::string format_timestamp(std::int64_t unix_seconds);

// "{timestamp} | {level} | {message}\n", the message with its control characters, bytes that
// are not UTF-8 and backslashes escaped (escape_control_chars, backslashes doubled), so that
// it stays on its line.
std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view message);

// Writes one line stamped with the current time to standard error and, once open, to the
// log file. Never fails.
void log_line(LogLevel level, std::string_view message) noexcept;

inline void log_info(std::string_view message) noexcept {
  log_line(LogLevel::Info, message);
}
inline void log_warn(std::string_view message) noexcept {
  log_line(LogLevel::Warn, message);
}
inline void log_error(std::string_view message) noexcept {
  log_line(LogLevel::Error, message);
}

namespace detail {
template <class... A>
void log_formatted(LogLevel level, fmt::format_string<A...> format, A&&... args) noexcept {
  try {
    log_line(level, fmt::format(format, std::forward<A>(args)...));
  } catch (...) {
    // Logging never stops the program.
  }
}
}  // namespace detail

template <class... A>
requires(sizeof...(A) > 0) void log_info(fmt::format_string<A...> format, A&&... args) noexcept {
  detail::log_formatted(LogLevel::Info, format, std::forward<A>(args)...);
}
template <class... A>
requires(sizeof...(A) > 0) void log_warn(fmt::format_string<A...> format, A&&... args) noexcept {
  detail::log_formatted(LogLevel::Warn, format, std::forward<A>(args)...);
}
template <class... A>
requires(sizeof...(A) > 0) void log_error(fmt::format_string<A...> format, A&&... args) noexcept {
  detail::log_formatted(LogLevel::Error, format, std::forward<A>(args)...);
}

// The process-wide log file every line is appended to once the program entry has opened it.
// All writes and the opening happen under one lock.
class LogFile {
 public:
  // Under the lock, when no file is set yet: runs `open`, which returns an open file
  // descriptor (kept and closed by LogFile) or -1 for none. Once a file is set, later calls
  // do nothing. Returns whether a file is set afterwards.
  static bool open_once(const std::function<int()>& open);
  static bool is_open();
  // Closes and forgets the file, so tests can start over.
  static void close();
};

}  // namespace kelvaro
