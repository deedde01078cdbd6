/*
 * Runs the retry loop on scripted errno values, with a wait callback that records each delay
 * instead of sleeping, so the exact back-off is checked without real waiting. A second test pins
 * which errno values count as busy.
 */
#include "base/busy_retry.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(BusyRetryTest, BusyErrorsBackOffOthersFailAtOnce) {
  // Each wait is the one before times 1.5, rounded down to whole milliseconds: 225 gives 337, and
  // 337 gives 505. Ten attempts have nine gaps, hence nine entries.
  const std::vector<long> all_waits = {100, 150, 225, 337, 505, 757, 1135, 1702, 2553};
  struct Case {
    const char* name;
    std::vector<int> errors;  // one per attempt; past the end every attempt fails with the last
    bool ok;
    std::vector<long> waits;
    std::string error;
  };
  const std::string busy = "swap: " + os_error_text(EBUSY);
  const Case cases[] = {
      {"success at once", {0}, true, {}, ""},
      {"busy then success", {ETXTBSY, EBUSY, 0}, true, {100, 150}, ""},
      {"not busy", {EACCES}, false, {}, "swap: " + os_error_text(EACCES)},
      {"busy then not busy", {EBUSY, ENOENT}, false, {100}, "swap: " + os_error_text(ENOENT)},
      {"always busy", {EBUSY}, false, all_waits, busy + " (after 10 attempts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    std::vector<long> waits;
    auto status = retry_while_busy(
        "swap", [&] { return os_status(c.errors[std::min(calls++, c.errors.size() - 1)]); },
        [&](std::chrono::milliseconds wait) { waits.push_back(static_cast<long>(wait.count())); });
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_EQ(waits, c.waits);
    // A wait falls only between two attempts: ETXTBSY, EBUSY, 0 makes two waits and three calls,
    // while EACCES makes no wait and one call.
    EXPECT_EQ(calls, c.ok ? c.waits.size() + 1 : std::min<std::size_t>(c.waits.size() + 1, 10));
  }
}

TEST(BusyRetryTest, OnlyTextFileBusyAndDeviceBusyAreWorthWaitingFor) {
  EXPECT_TRUE(is_locked_error(26));  // ETXTBSY
  EXPECT_TRUE(is_locked_error(16));  // EBUSY
  EXPECT_FALSE(is_locked_error(EACCES));
  EXPECT_FALSE(is_locked_error(0));
}

}  // namespace
}  // namespace kelvaro::test
