#pragma once

// The window's view of a check: the update page's texts and rows, and the page a check ends on.

#include <optional>

#include "app/gui_state.h"
#include "app/ui/closures.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// The update page of the offered update in the current language; none without an offer.
std::optional<UpdateView> build_update_view(const GuiState& state);

// Keeps what an offered update needs in the state and shows the matching page: up to date
// (with or without a release) or the update page. A channel that gave a result is saved.
void show_check_result(GuiState& state, const WindowWeak& window, CheckOutcome outcome);

}  // namespace kelvaro
