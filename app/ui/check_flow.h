#pragma once

// The start of the window and the check of the channel, and the order of the nodes that the
// other flows share.

#include "app/jobs.h"
#include "engine/install_folder.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// The start job: the installation found is checked; without one, the fresh installer first
// replaces itself with a newer updater the feed announces, then shows the install page.
void run_job(const Job::Boot&, GuiState& state, const WindowWeak& window);
// Checks again, from the up-to-date page and from the error page.
void run_job(const Job::CheckAgain&, GuiState& state, const WindowWeak& window);
void run_job(const Job::Retry&, GuiState& state, const WindowWeak& window);

// Orders the update nodes once per process (with two or more); false after a failure, which is
// then on the error page.
bool ensure_nodes_selected(GuiState& state, const WindowWeak& window);

// Checks the channel for an update and shows the result.
void check_job(GuiState& state, const WindowWeak& window);
// The same in the state's install folder opened already by the job (`folder`).
void check_job(GuiState& state, const WindowWeak& window, InstallFolder& folder);

}  // namespace kelvaro
