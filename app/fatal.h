#pragma once

// The last words of a run that failed, the same from every flow.

#include <string>
#include <string_view>

namespace kelvaro {

// "fatal: {text}" in the log and "error: {text}" on standard error, the text on one line
// (control characters escaped: a line feed or an escape sequence from a document or a file
// name must not reach the log or the terminal as such).
void report_fatal(std::string_view text) noexcept;

// The splash check's failed probe: "splash-check probe failed: {text}" at ERROR and the
// "error" status line with the text.
void report_splash_failure(const std::string& text) noexcept;

}  // namespace kelvaro
