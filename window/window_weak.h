#pragma once

// A weak handle of the window that only the UI thread turns into the window.

#include <thread>

#include <QPointer>

namespace kelvaro {

class UpdaterWindow;

// A weak handle of the window that any thread may carry and copy, but that turns into the
// window only on the thread that made it (the UI thread).
class WindowWeak {
 public:
  WindowWeak() = default;

  // The window when called on the making thread and the window still exists; null otherwise.
  // The pointer stays valid until control returns to the event loop.
  UpdaterWindow* upgrade() const;

 private:
  friend class UpdaterWindow;
  WindowWeak(std::thread::id thread, UpdaterWindow* window);

  std::thread::id thread_;
  QPointer<UpdaterWindow> window_;
};

}  // namespace kelvaro
