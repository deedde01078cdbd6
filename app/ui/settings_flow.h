#pragma once

// The channel and the language chosen in the window, and the saving of the configuration.

#include <cstdint>

#include "app/jobs.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// A channel row chosen in the header: an installation is checked on it at once, a fresh
// installation only keeps it.
void run_job(const Job::ChooseChannel& job, GuiState& state, const WindowWeak& window);
// A language row chosen: saved, and the texts the controller wrote are written again.
void run_job(const Job::SetLanguage& job, GuiState& state, const WindowWeak& window);

// Saves the configuration to config.json; a failure is only a warning.
void persist_config(GuiState& state);
// The window closes while the worker has not saved the language chosen last: config.json gets
// it now, and no later write of the worker's reaches the file. Only for the end of the process.
void save_language_at_close(std::int32_t row);
// Saves the flows' channel when it differs from the configured one.
void persist_channel(GuiState& state);

}  // namespace kelvaro
