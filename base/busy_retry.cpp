/*
 * Repeats a file operation through short locks and gives up at once on other errors. An attempt
 * counts as success when it succeeds itself or when gone() says so.
 */
#include "base/busy_retry.h"

#include <cerrno>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"

namespace kelvaro {

namespace {

constexpr std::chrono::milliseconds first_delay{100};

}  // namespace

bool is_locked_error(int errnum) {
  return errnum == ETXTBSY || errnum == EBUSY;
}

Status retry_while_busy(std::string_view label, const std::function<OsStatus()>& attempt,
                        const RetrySleep& sleep, const std::function<bool()>& gone) {
  auto delay = first_delay;
  std::string error;
  for (int n = 1; n <= busy_max_attempts; ++n) {
    const OsStatus attempted = attempt();
    if (attempted) return {};
    const int errnum = attempted.error();
    // Asked after any failure, busy or not, and before the error is judged.
    if (gone && gone()) return {};
    error = fmt::format("{}: {}", label, os_error_text(errnum));
    if (!is_locked_error(errnum)) return fail(error);
    // No wait follows the last attempt, so ten attempts have nine waits.
    if (n < busy_max_attempts) {
      log_warn("{} locked (attempt {}/{}), retry in {}ms", label, n, busy_max_attempts,
               delay.count());
      if (sleep) {
        sleep(delay);
      } else {
        std::this_thread::sleep_for(delay);
      }
      // Integer division drops the half: 100, 150, 225, 337, 505 and so on up to 2553 ms, about
      // 7.5 seconds in all.
      delay = std::chrono::milliseconds(delay.count() * 3 / 2);
    }
  }
  return fail(fmt::format("{} (after {} attempts)", error, busy_max_attempts));
}

}  // namespace kelvaro
