#pragma once

// The window's screens and the UI closures that post UiState writes to the GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/update_observer.h"  // Phase
#include "window/release_note_model.h"
#include "window/ui_state.h"
#include "window/ui_texts.h"
#include "window/window_weak.h"

namespace kelvaro {

class UpdaterWindow;

// The window's screens, by name.
using Screen = UiState::Screen;

// The texts and rows of the update page for one offered update, built off the GUI thread.
struct UpdateView {
  std::string installed_version;
  std::string latest_version;
  std::string download_size_text;
  std::vector<ReleaseNoteEntry> release_notes;
  std::string install_path;
  std::int32_t latest_build = 0;
  bool update_required = false;
};

// Runs `write` on the GUI thread with the window, after every call posted before it; dropped
// when the window is gone or no event loop takes calls.
void post_to_window(const WindowWeak& window, std::function<void(UpdaterWindow&)> write);

// The update page's properties, in the order the window expects them, and the whole page.
void apply_update_view(UiState& state, const UpdateView& view);
void show_update_info(UiState& state, const UpdateView& view);

// The UI closures: each posts one set of UiState writes (or a window action) to the GUI
// thread. Texts are UTF-8.
// The phase's label, bar or busy indicator and Cancel; the figures line only while downloading.
// The labels are formed on the GUI thread, in the language current there.
void ui_set_phase(const WindowWeak& window, Phase phase);
void ui_quit(const WindowWeak& window);
void ui_set_screen(const WindowWeak& window, Screen screen);
void ui_show_error(const WindowWeak& window, std::string text);
// The progress page with the busy indicator and a status text, without and with Cancel.
void ui_show_status_progress(const WindowWeak& window, TextId text);
void ui_show_job_progress(const WindowWeak& window, TextId text);
void ui_show_done(const WindowWeak& window, std::string version);
void ui_show_install(const WindowWeak& window);
void ui_show_up_to_date(const WindowWeak& window, std::string version, std::int32_t build);
void ui_show_no_releases(const WindowWeak& window, std::string version, std::int32_t build);
void ui_show_update(const WindowWeak& window, UpdateView view);
void ui_refresh_update_view(const WindowWeak& window, UpdateView view);
void ui_show_screen_idle(const WindowWeak& window, Screen screen);
void ui_show_uninstall(const WindowWeak& window, std::string folder);
void ui_set_install_path(const WindowWeak& window, std::string folder);
void ui_show_source_tree_refusal(const WindowWeak& window, std::string folder);
// The same dialog with its text in place of the source-tree one.
void ui_show_folder_refusal(const WindowWeak& window, std::string text);
void ui_accept_default_folder(const WindowWeak& window, std::string folder);
void ui_set_error_text(const WindowWeak& window, std::string text);
void ui_set_window_visible(const WindowWeak& window, bool visible);
// Runs on the GUI thread directly: tells the window the pointer has left it, so nothing
// stays hovered after a window-system move.
void ui_after_window_drag(UpdaterWindow& window);

}  // namespace kelvaro
