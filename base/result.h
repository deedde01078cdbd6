#pragma once

// Errors as values: Result, Status, and the two ways an error text starts or moves on.

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvaro {

// Errors are values: a human-readable text, lower case, without a final full stop.
template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// A new error text.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Passes the error of a failed result on unchanged, whatever the result held:
// `if (!feed) return forward_error(feed);`.
template <class T>
std::unexpected<std::string> forward_error(Result<T>& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<std::string> forward_error(Result<T>&& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<std::string> forward_error(const Result<T>& failed) {
  return std::unexpected(failed.error());
}

// The value of a result, or none when it failed (its error is dropped).
template <class T>
std::optional<T> value_or_none(Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

// A value, or the errno of the system call that failed; OsStatus when there is no value.
template <class T>
using OsResult = std::expected<T, int>;
using OsStatus = OsResult<void>;

// The status of a call that gives 0 or an errno.
inline OsStatus os_status(int errnum) {
  if (errnum != 0) return std::unexpected(errnum);
  return {};
}

// The status of a system call that gives 0, or -1 with errno set, read at the call.
inline OsStatus os_call_status(int result) {
  if (result != 0) return std::unexpected(errno);
  return {};
}

// "{system message} (os error {errnum})", the form every operating-system error takes
// inside an error text.
std::string os_error_text(int errnum);

// os_error_text(errno), read at the call.
std::string last_os_error();

// The errno of the last " (os error N)" of an error text: the failing call's, which follows
// whatever names the text holds. None when the text has none.
std::optional<int> os_error_of(std::string_view text);

}  // namespace kelvaro
