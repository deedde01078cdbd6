/*
 * Writes an errno into an error text and finds it again there, so both directions depend on the
 * same " (os error N)" wording.
 */
#include "base/result.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace kelvaro {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, errnum);
}

std::string last_os_error() {
  return os_error_text(errno);
}

std::optional<int> os_error_of(std::string_view text) {
  constexpr std::string_view marker = " (os error ";
  const auto at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + at + marker.size();
  const char* end = text.data() + text.size();
  int errnum = 0;
  const auto [last, error] = std::from_chars(first, end, errnum);
  // For "(os error 2)" parsing stops at ")" and gives 2; a text cut off after the digit stops at
  // the end, which must be tested before *last is read.
  if (error != std::errc{} || last == end || *last != ')') return std::nullopt;
  return errnum;
}

}  // namespace kelvaro
