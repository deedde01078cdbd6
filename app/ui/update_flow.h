#pragma once

// Starting an accepted update, and resuming one after the updater replaced itself.

#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Runs the accepted update of the pending manifest: the write check, the updater's own
// replacement first when the feed announces a newer one (the new process resumes), then the
// update pipeline with progress, ending on the done page, or with the application started
// again when it started the updater.
void start_update(GuiState& state, const WindowWeak& window);

// The start job of a process relaunched after its self-update: checks again and continues the
// accepted update without asking.
void resume_accepted(GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
