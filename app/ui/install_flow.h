#pragma once

// The fresh installation and the removal of an installation.

#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Installs the channel's latest build into the install target, writes the entries that were
// asked for and records the installation; ends on the done page.
void install_job(GuiState& state, const WindowWeak& window, bool start_menu_shortcut,
                 bool desktop_shortcut);

// Removes the entries, the icon, optionally the user's data, the running updater when it lies
// in the install folder, and the folder; then closes the window. What was removed before a
// failure stays removed.
void uninstall_job(GuiState& state, const WindowWeak& window, bool delete_all_data);

}  // namespace kelvaro
