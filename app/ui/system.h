#pragma once

// What the window jobs do around the install folder: write access, its lock, launching, links.

#include <filesystem>
#include <string_view>

#include "engine/install_folder.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// Whether the folder can be written (it is created when missing). When it cannot, the window
// shows why (a relaunch with administrator rights does not exist on this platform) and the
// caller stops. A process started with --elevated passes at once.
bool ensure_writable_or_elevate(GuiState& state, const WindowWeak& window,
                                const std::filesystem::path& folder);

// Takes the folder's lock and then recovers an apply interrupted in it, for a job that changes
// it; false once either failure was reported as `failed` ("install failed").
bool lock_and_recover(GuiState& state, const WindowWeak& window, InstallFolder& folder,
                      std::string_view failed);

// The folder `named` as an installation, an update or a removal takes it
// (install_dir_for_job), or none once the "Can't install here" dialog said why not: the
// application's own source tree, or a folder that may hold no installation at all.
std::optional<std::filesystem::path> take_named_folder(const WindowWeak& window,
                                                       const std::filesystem::path& named);

// Starts the installed application (not with --elevated) and closes the window either way.
void launch_installed_app(GuiState& state, const WindowWeak& window);

// Opens the text with the desktop's default handler ("xdg-open" from PATH, as its only
// argument, never through a shell). Nothing is waited for or reported.
void xdg_open_url(std::string_view text);

}  // namespace kelvaro
