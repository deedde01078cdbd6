#pragma once

// How a failed window job ends: its log line and the error page with its kind.

#include <string>

#include "app/ui/closures.h"
#include "app/ui/error_kind.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Remembers the kind as the one on screen and shows its text on the error page.
void post_error_kind(GuiState& state, const WindowWeak& window, UiErrorKind kind);

// The end of a failed pipeline or repair run: after a cancel request the job's page `screen`
// comes back; any other error is logged and its kind shown.
void finish_job(GuiState& state, const WindowWeak& window, std::string error, Screen screen);

// Logs "{context}: {error}" at ERROR and shows the error's kind.
void report_failure(GuiState& state, const WindowWeak& window, std::string_view context,
                    const std::string& error);

// Logs "uninstall failed: {why}" at ERROR and shows that no installation was found.
void report_not_installed(GuiState& state, const WindowWeak& window, const std::string& why);

}  // namespace kelvaro
