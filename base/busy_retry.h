#pragma once

// The one retry loop for file operations that fail while a file is busy (ETXTBSY, EBUSY).

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace kelvaro {

// Waits between two attempts; replaceable so tests can check the schedule without waiting.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;

// Attempts before a busy error is final.
inline constexpr int busy_max_attempts = 10;

// Busy errors are worth waiting for: ETXTBSY and EBUSY.
bool is_locked_error(int errnum);

// Runs `attempt` up to 10 times while it fails with a busy error, sleeping
// 100 ms and then each time 1.5 times longer (whole milliseconds) between attempts, each wait
// logged as "{label} locked (attempt {n}/10), retry in {ms}ms". `gone`, when given, says
// whether a failed attempt can be forgotten because its goal was reached anyway. An empty
// `sleep` sleeps for real. Failures read "{label}: {os error}", after ten busy ones with
// " (after 10 attempts)".
Status retry_while_busy(std::string_view label, const std::function<OsStatus()>& attempt,
                        const RetrySleep& sleep = {}, const std::function<bool()>& gone = {});

}  // namespace kelvaro
