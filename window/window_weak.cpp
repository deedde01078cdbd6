/*
 * Turns a handle back into its window after comparing thread ids; a default-made handle matches no
 * running thread.
 */
#include "window/window_weak.h"

#include "window/updater_window.h"

namespace kelvaro {

WindowWeak::WindowWeak(std::thread::id thread, UpdaterWindow* window)
    : thread_(thread), window_(window) {}

UpdaterWindow* WindowWeak::upgrade() const {
  if (std::this_thread::get_id() != thread_) return nullptr;
  return window_.data();
}

}  // namespace kelvaro
