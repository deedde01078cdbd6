/*
 * Reports a run's failure to the log first, then to standard error or as a status event.
 */
#include "app/fatal.h"

#include <unistd.h>

#include <fmt/format.h>

#include "app/status_event.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/utf8.h"

namespace kelvaro {

void report_fatal(std::string_view text) noexcept {
  // Formatting allocates and may throw; an exception leaving this noexcept function would end the
  // process through std::terminate.
  try {
    log_error("fatal: {}", text);
    (void)write_full(STDERR_FILENO, fmt::format("error: {}\n", escape_control_chars(text)));
  } catch (...) {
    // The process ends anyway.
  }
}

void report_splash_failure(const std::string& text) noexcept {
  try {
    log_error("splash-check probe failed: {}", text);
    emit_status_event({StatusEvent::Error{text}});
  } catch (...) {
    // The exit code still tells.
  }
}

}  // namespace kelvaro
