#pragma once

// The removal of an installation from the window.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// The removal page for the installation found (the configured folder, then discovery), or the
// error page when there is none.
void run_job(const Job::StartUninstall&, GuiState& state, const WindowWeak& window);
// Removes the entries, the icon, optionally the user's data, the running updater when it lies
// in the install folder, and the folder, under the folder's lock; then closes the window. What
// was removed before a failure stays removed.
void run_job(const Job::Uninstall& job, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
