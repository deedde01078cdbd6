#pragma once

// What the window hands to the desktop's opener: web links and the install folder.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// A link of the release notes or the menu, opened only when it is a web address.
void run_job(const Job::OpenUrl& job, GuiState& state, const WindowWeak& window);
// The install folder in the file manager.
void run_job(const Job::OpenInstallFolder&, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
