#pragma once

// The worker's job handling, and the check and configuration steps the flows share.

#include "app/ui/jobs.h"
#include "base/result.h"
#include "format/model.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Runs one job on the worker thread. Never fails: every job logs and shows its own errors.
void handle_job(Job job, GuiState& state, const WindowWeak& window);

// Orders the update nodes once per process (with two or more); false after a failure, which is
// then on the error page.
bool ensure_nodes_selected(GuiState& state, const WindowWeak& window);

// Checks the channel for an update and shows the result.
void check_job(GuiState& state, const WindowWeak& window);

// Saves the configuration to config.json; a failure is only a warning.
void persist_config(GuiState& state);
// Saves the flows' channel when it differs from the configured one.
void persist_channel(GuiState& state);

// The verified manifest of the channel's latest build; "no releases to verify against" when
// the channel has none.
Result<Manifest> fetch_latest_manifest(const GuiState& state);

}  // namespace kelvaro
