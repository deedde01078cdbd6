#include "base/held_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"

namespace kelvaro {
namespace {

struct Steps {
  std::mutex lock;
  std::condition_variable idle;  // no step open
  int open = 0;
  int waiting_signal = 0;  // arrived while a step was open
  bool ending = false;     // the process ends: no step may begin
  std::string outcome{folder_unchanged};
};

// Never destroyed: the signal thread may still use it while the process exits.
Steps& steps() {
  static Steps& state = *new Steps;
  return state;
}

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Called with the lock held, so that no step begins while the process ends.
[[noreturn]] void end_by_signal(int signal, const std::string& outcome) {
  log_warn(interrupted_text(signal, outcome));
  std::fflush(nullptr);
  ::_exit(128 + signal);
}

void take_signals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    Steps& s = steps();
    std::lock_guard guard(s.lock);
    if (s.open == 0) end_by_signal(signal, s.outcome);
    if (s.waiting_signal == 0) s.waiting_signal = signal;
  }
}

}  // namespace

Status watch_exit_signals() {
  const sigset_t set = exit_signals();
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return fail("block exit signals: " + os_error_text(rc));
  }
  try {
    std::thread([set] { take_signals(set); }).detach();
  } catch (const std::system_error& e) {
    // Blocked with no one to take them, the signals would never end the process.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return fail("start signal thread: " + os_error_text(e.code().value()));
  }
  return {};
}

HeldSignals::HeldSignals() {
  Steps& s = steps();
  std::unique_lock guard(s.lock);
  // Once the process ends, a step waits here for the end.
  s.idle.wait(guard, [&] { return !s.ending; });
  ++s.open;
}

HeldSignals::~HeldSignals() {
  Steps& s = steps();
  std::lock_guard guard(s.lock);
  if (--s.open > 0) return;
  if (s.waiting_signal != 0) end_by_signal(s.waiting_signal, s.outcome);
  s.idle.notify_all();
}

void HeldSignals::record_outcome(std::string_view outcome) {
  record_exit_outcome(outcome);
}

void record_exit_outcome(std::string_view outcome) {
  Steps& s = steps();
  std::lock_guard guard(s.lock);
  s.outcome = outcome;
}

void end_process_between_steps(int code) {
  Steps& s = steps();
  std::unique_lock guard(s.lock);
  if (s.open > 0) log_info("waiting for the install folder's step to end before exiting");
  s.idle.wait(guard, [&] { return s.open == 0; });
  s.ending = true;
  std::fflush(nullptr);
  ::_exit(code);
}

std::string interrupted_text(int signal, std::string_view outcome) {
  const char* name = signal == SIGTERM  ? "SIGTERM"
                     : signal == SIGINT ? "SIGINT"
                     : signal == SIGHUP ? "SIGHUP"
                                        : nullptr;
  if (name == nullptr) return fmt::format("interrupted by signal {}; {}", signal, outcome);
  return fmt::format("interrupted by {}; {}", name, outcome);
}

}  // namespace kelvaro
