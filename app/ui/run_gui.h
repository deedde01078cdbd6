#pragma once

// The window flows: the window, its worker thread and the event loop, start to exit.

#include <cstdint>
#include <optional>

#include "app/jobs.h"
#include "app/ui/closures.h"
#include "base/exit_code.h"
#include "base/result.h"
#include "engine/update_observer.h"
#include "window/ui_language.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;
class UpdaterWindow;

// The window flows: creates the window, starts the worker with the start job and runs the
// event loop until the window quits it. The worker is detached: when the loop ends the
// process ends, even while a job runs (see end_process). Errors carry the context of the step
// that failed.
Result<ExitCode> run_gui(GuiState state, bool removal_mode, std::optional<Job> start_job);

// The splash check's window: opens directly on the update page of `view`, with no start job.
Result<ExitCode> run_splash_window(GuiState state, const UpdateView& view);

// The window's first state, before it is shown.
void init_window_state(UpdaterWindow& window, const GuiState& state, bool removal_mode);
// Switches the window's built-in translation; a refusal is only a warning.
void set_ui_language(UpdaterWindow& window, Language language);
// Sets the controller's handler on every action and title-bar callback of the window; each
// job-sending handler holds its own sender.
void wire_ui_callbacks(UpdaterWindow& window, const JobChannel::Sender& sender,
                       const CancelFlag& cancel);
// The worker thread's body: one job after another until the channel closes.
void ui_worker_loop(GuiState& state, JobChannel::Receiver& jobs, const WindowWeak& window);

// Whether this process started the detached worker thread.
bool ui_worker_started();
// Ends the process at once with the code after flushing what it wrote, so no static
// destructor runs while the worker (or the GUI thread) still uses what it destroys.
[[noreturn]] void end_process(int code);

}  // namespace kelvaro
