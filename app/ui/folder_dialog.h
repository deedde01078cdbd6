#pragma once

// The desktop's folder dialog, opened on the GUI thread for a job of the worker.

#include <filesystem>
#include <optional>

#include "window/window_weak.h"

namespace kelvaro {

// Asks the user for a folder with the desktop's folder dialog (the native one where the
// platform offers it), starting in `start` unless it is empty. Blocks the calling worker
// thread while the dialog runs on the GUI thread. None when the user cancels or the dialog
// cannot be shown (the window is gone, no event loop runs).
std::optional<std::filesystem::path> choose_folder(const WindowWeak& window,
                                                   const std::filesystem::path& start);

}  // namespace kelvaro
