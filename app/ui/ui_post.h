#pragma once

// Calls from the worker to the GUI thread, closed before the application object goes.

#include <functional>

namespace kelvaro {

// The event loop's mailbox for the worker thread: posted calls run on the GUI thread, in the
// order they were posted. Before open() and after close() a posted call is dropped at once
// without running (what it carries is released on the posting thread).
class UiPoster {
 public:
  // Opens the mailbox; the Qt application must exist. Called on the GUI thread.
  static void open();
  // Drops every later post. Called on the GUI thread before the process ends.
  static void close();

  // Never blocks on the GUI thread and never fails visibly.
  static void post(std::function<void()> call);
};

}  // namespace kelvaro
