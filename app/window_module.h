#pragma once

// The window module's entry table: what the executable calls in the shared object that holds
// the window and its controller (everything that links Qt).

#include <optional>

#include "app/gui_state.h"
#include "app/jobs.h"
#include "base/exit_code.h"
#include "base/result.h"

namespace kelvaro {

// The functions the driver calls in the window module, filled in by the module.
struct WindowModule {
  // The window flows from start to exit (run_gui).
  Result<ExitCode> (*run_gui)(GuiState state, bool removal_mode, std::optional<Job> start_job);
  // The splash check's window on the update page of the state's offered update.
  Result<ExitCode> (*run_splash_window)(GuiState state);
  // Whether the module started its detached worker thread (ui_worker_started).
  bool (*ui_worker_started)();
  // Ends the process at once after flushing (end_process); does not return.
  void (*end_process)(int code);
};

// The name of the module's entry point, an extern "C" function of type WindowModuleEntry.
inline constexpr const char* window_module_entry_name = "kelvaro_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace kelvaro
