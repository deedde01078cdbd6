/*
 * Exposes the window code to the executable as one table of function pointers, reached through a
 * single exported C function.
 */
#include "app/window_module.h"

#include <QtQml/qqmlextensionplugin.h>

#include "app/ui/check_results.h"
#include "app/ui/run_gui.h"

// The window's QML module is compiled into this shared object.
Q_IMPORT_QML_PLUGIN(Kelvaro_WindowPlugin)

namespace kelvaro {
namespace {

Result<ExitCode> splash_window(GuiState state) {
  // Built before the call, since state is moved in the same argument list. The result is
  // dereferenced unchecked, so the state must already hold an offer.
  const UpdateView view = *build_update_view(state);
  return run_splash_window(std::move(state), view);
}

constexpr WindowModule window_module{
    .run_gui = run_gui,
    .run_splash_window = splash_window,
    .ui_worker_started = ui_worker_started,
    .end_process = end_process,
};

}  // namespace
}  // namespace kelvaro

// C linkage keeps the name unmangled, so dlsym finds it by window_module_entry_name.
extern "C" __attribute__((visibility("default"))) const kelvaro::WindowModule*
kelvaro_window_module() {
  return &kelvaro::window_module;
}
