#pragma once

// The repair of an installation from the window.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Verifies the installation against its record (else the channel's latest manifest) under the
// folder's lock, repairs what it finds with progress, then checks again.
void run_job(const Job::VerifyIntegrity&, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
