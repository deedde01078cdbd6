#pragma once

// The offered update: accepted, resumed after the updater replaced itself, or skipped, and the
// application started after it.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Runs the accepted update of the offered build: the write check, the updater's own
// replacement first when the feed announces a newer one (the new process resumes), then the
// update pipeline with progress, ending on the done page, or with the application started
// again when it started the updater.
void run_job(const Job::AcceptUpdate&, GuiState& state, const WindowWeak& window);
// The start job of a process relaunched after its self-update: checks again and continues the
// accepted update without asking.
void run_job(const Job::ResumeAccepted&, GuiState& state, const WindowWeak& window);
// Records the offered build as skipped, tells the application when it started the updater,
// and closes the window.
void run_job(const Job::Skip&, GuiState& state, const WindowWeak& window);
// Starts the installed application and closes the window.
void run_job(const Job::LaunchApp&, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
