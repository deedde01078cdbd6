#pragma once

// What the window jobs do outside the install folder: write access, launching, links.

#include <filesystem>
#include <string_view>

#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Whether the folder can be written (it is created when missing). When it cannot, the window
// shows why (a relaunch with administrator rights does not exist on this platform) and the
// caller stops. A process started with --elevated passes at once.
bool ensure_writable_or_elevate(GuiState& state, const WindowWeak& window,
                                const std::filesystem::path& folder);

// The "Can't install here" dialog for the application's own source tree.
void refuse_source_tree(const WindowWeak& window, const std::filesystem::path& folder);

// Whether the folder may hold no installation at all (refused_install_dir): then the same
// dialog says so, naming it, and the caller stops.
bool refuse_unfit_folder(const WindowWeak& window, const std::filesystem::path& folder);

// Starts the installed application (not with --elevated) and closes the window either way.
void launch_installed_app(GuiState& state, const WindowWeak& window);

// Opens the text with the desktop's default handler ("xdg-open" from PATH, as its only
// argument, never through a shell). Nothing is waited for or reported.
void xdg_open_url(std::string_view text);

}  // namespace kelvaro
