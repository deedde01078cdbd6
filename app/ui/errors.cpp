/*
 * Ends failed jobs: the full error goes to the log, while the window gets only the text of its
 * kind. The reporting functions all finish in post_error_kind, which records the kind in the state
 * before posting the page.
 */
#include "app/ui/errors.h"

#include "app/language.h"
#include "app/state.h"
#include "app/ui/closures.h"
#include "base/log.h"

namespace kelvaro {

void post_error_kind(GuiState& state, const WindowWeak& window, UiErrorKind kind) {
  state.shown_error = kind;
  ui_show_error(window, std::string(error_text(kind, language_is_russian.load())));
}

void finish_job(GuiState& state, const WindowWeak& window, std::string error, Screen screen) {
  // The cancel flag is tested before the error is looked at, so a cancelled run's error text is
  // neither logged nor classified.
  if (state.cancel->load()) {
    log_info("update cancelled by user");
    state.shown_error.reset();
    ui_show_screen_idle(window, screen);
    return;
  }
  report_failure(state, window, "update/repair failed", error);
}

void report_failure(GuiState& state, const WindowWeak& window, std::string_view context,
                    const std::string& error) {
  log_error("{}: {}", context, error);
  post_error_kind(state, window, classify_error(error));
}

void report_not_installed(GuiState& state, const WindowWeak& window, const std::string& why) {
  log_error("uninstall failed: {}", why);
  post_error_kind(state, window, UiErrorKind::NotInstalled);
}

}  // namespace kelvaro
