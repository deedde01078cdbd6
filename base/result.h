#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kelvaro {

// Errors are values: a human-readable text, lower case, without a final full stop.
template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// "{system message} (os error {errnum})", the form every operating-system error takes
// inside an error text.
std::string os_error_text(int errnum);

// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace kelvaro
