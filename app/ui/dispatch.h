#pragma once

// The worker's dispatch of the window's jobs to their flows.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Runs one job on the worker thread. Never fails: every job logs and shows its own errors.
void handle_job(Job job, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
