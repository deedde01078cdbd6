#pragma once

// The window module embedded in the executable, loaded when a window flow starts.

#include "app/window_module.h"
#include "base/result.h"

namespace kelvaro {

// The window module's entry table. The first call writes the embedded shared object into an
// anonymous memory file and loads it; the module stays loaded for the life of the process.
// A module that cannot be loaded is an error text of the window's creation; nothing of it is
// kept, and the next call tries again.
Result<const WindowModule*> load_window_module();

// When the window module is loaded and has started its worker thread, ends the process at once
// with the code (end_process); returns otherwise.
void end_process_if_window_worker(int code);

}  // namespace kelvaro
