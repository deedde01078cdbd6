#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl-C) end the process, but never in the
// middle of a step that changes the install folder: the moves of an apply, a rollback, the
// finalisation or the replacement of the updater. One thread takes the signals. Outside such
// a step a signal ends the process at once, which leaves the folder as it was (planning,
// download and assembly only write the work area) unless a removal, which may simply be run
// again, has said what it changed; inside one it waits for the step to end. Either way the process
// ends with one line, "interrupted by {signal}; {outcome}", and the exit status 128 + the signal's
// number.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvaro {

// What a signal that ends the process says when no step has changed the folder.
inline constexpr std::string_view folder_unchanged = "the install folder is unchanged";

// Blocks the three signals in the calling thread, and so in every thread started from it
// afterwards, and starts the thread that takes them. Called first in main, before any other
// thread exists; without it (in the tests) the steps below only count.
Status watch_exit_signals();

// A step that must not be cut short, while the object lives. The process-wide count of open
// steps is the only state: a signal that arrives meanwhile ends the process once the last
// open step has ended, with the outcome recorded last.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // What became of the install folder, the line's text after the signal's name; it holds for
  // every later signal too, until another step records its own.
  void record_outcome(std::string_view outcome);
};

// What a signal that ends the process says from now on, for work that changes the folder
// without holding the signals (a removal, which may simply be run again).
void record_exit_outcome(std::string_view outcome);

// Ends the process with `code` once no step is open (at once when none is); no step begins
// afterwards. A signal that arrives while it waits ends the process as above.
[[noreturn]] void end_process_between_steps(int code);

// "interrupted by SIGTERM; {outcome}".
std::string interrupted_text(int signal, std::string_view outcome);

}  // namespace kelvaro
