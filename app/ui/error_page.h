#pragma once

// How a failed window job ends: its log line, and the error page with the kind of its error in
// the window's language.

#include <string>
#include <string_view>

#include "app/error_kind.h"
#include "app/ui/closures.h"
#include "window/ui_language.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// The kind whose words occur first in the lower-cased error text, in the order network,
// verification, disk full, application still running; UpdateFailed when none does. Disk full
// is also the kind of a text whose failing call gave ENOSPC or EDQUOT (its last "(os error
// N)"), whatever the words of the system's message.
UiErrorKind classify_error(std::string_view error);

// The kind's text for the window.
std::string_view error_text(UiErrorKind kind, Language language);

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
