#pragma once

// The fresh installation: its folder and the installation itself.

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Installs the channel's latest build into the install target, writes the entries that were
// asked for and records the installation; ends on the done page.
void run_job(const Job::Install& job, GuiState& state, const WindowWeak& window);
// The folder dialog: for a fresh installation the target (a `Kelvaro` folder inside a folder
// of another name), for an installation the folder that is checked from then on.
void run_job(const Job::ChooseFolder&, GuiState& state, const WindowWeak& window);
// The default folder accepted after all.
void run_job(const Job::ConfirmChangeFolder&, GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
