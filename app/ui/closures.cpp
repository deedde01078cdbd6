/*
 * Lets the jobs change the window through posted writes. Each ui_ function that takes a WindowWeak
 * captures its values in a closure; post_to_window passes it to UiPoster and runs it on the window
 * if that still exists, and post_state narrows it to the UiState. Functions that switch pages set
 * the screen last, after the values the page shows. ui_after_window_drag is the exception: it
 * takes the window itself and acts at once.
 */
#include "app/ui/closures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QString>

#include "app/ui/controller_view.h"
#include "app/ui/progress_text.h"
#include "app/ui/qtext.h"
#include "app/ui/ui_post.h"
#include "window/ui_state.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace {

// Posts writes of the window's UiState.
void post_state(const WindowWeak& window, std::function<void(UiState&)> write) {
  post_to_window(window, [write = std::move(write)](UpdaterWindow& w) { write(w.ui_state()); });
}

// Puts the page into its starting condition, so value and figures of an earlier job do not show.
// The bar stays indeterminate until a later write, such as ui_set_phase, changes it.
void show_progress_page(UpdaterWindow& w, TextId text, bool can_cancel) {
  UiState& s = w.ui_state();
  write_phase_text(w, text);
  s.set_progress(0);
  s.set_progress_indeterminate(true);
  clear_figures(w);
  s.set_can_cancel(can_cancel);
  s.set_busy(true);
  s.set_screen(Screen::ProgressPage);
}

void show_installed(UiState& s, const std::string& version, std::int32_t build, bool none) {
  write_idle(s);
  // Written in both cases, so a true left by an earlier check without releases does not stay on
  // the up-to-date page.
  s.set_no_releases(none);
  s.set_installed_version(qtext(version));
  s.set_installed_build(build);
  s.set_screen(Screen::UpToDatePage);
}

}  // namespace

void post_to_window(const WindowWeak& window, std::function<void(UpdaterWindow&)> write) {
  // The weak handle is copied and upgraded only when the closure runs: a window closed between
  // posting and running turns the write into nothing. For the same reason closures must own their
  // values and not refer to the caller's locals.
  UiPoster::post([window, write = std::move(write)] {
    if (UpdaterWindow* w = window.upgrade()) write(*w);
  });
}

// Fills the update page without touching the screen or the busy state. show_update_info adds both
// for a new offer, while ui_refresh_update_view uses it alone to renew the texts in place.
void apply_update_view(UiState& s, const UpdateView& view) {
  s.set_installed_version(qtext(view.installed_version));
  s.set_latest_version(qtext(view.latest_version));
  s.set_latest_build(view.latest_build);
  s.set_download_size_text(qtext(view.download_size_text));
  s.set_update_required(view.update_required);
  // The rows are replaced as a whole by a new model, so a refresh leaves no row in the former
  // language.
  s.set_release_note_rows(new ReleaseNoteModel(view.release_notes));
  s.set_install_path(qtext(view.install_path));
}

void show_update_info(UiState& s, const UpdateView& view) {
  write_idle(s);
  apply_update_view(s, view);
  s.set_screen(Screen::UpdateAvailablePage);
}

void ui_set_phase(const WindowWeak& window, Phase phase) {
  // Changes the label, the kind of bar and the cancel button, but neither the progress value nor
  // the screen; the progress page has to be shown by one of the progress functions.
  post_to_window(window, [phase](UpdaterWindow& w) {
    const PhaseView view = phase_view(phase);
    UiState& s = w.ui_state();
    write_phase_text(w, view.label);
    s.set_progress_indeterminate(view.indeterminate);
    s.set_can_cancel(view.can_cancel);
    // The figures tell of the download only: its last line would stand under the later phases.
    if (phase != Phase::Downloading) clear_figures(w);
  });
}

void ui_quit(const WindowWeak& window) {
  // Goes through the same post as the other writes, so it does nothing once the window is gone.
  post_to_window(window, [](UpdaterWindow&) { QCoreApplication::exit(0); });
}

// Switches the page alone, without write_idle, so a busy state in force stays as it was.
// ui_show_screen_idle is the variant that resets it.
void ui_set_screen(const WindowWeak& window, Screen screen) {
  post_state(window, [screen](UiState& s) { s.set_screen(screen); });
}

void ui_show_error(const WindowWeak& window, std::string text) {
  post_state(window, [text = std::move(text)](UiState& s) {
    write_idle(s);
    s.set_error_message(qtext(text));
    s.set_screen(Screen::ErrorPage);
  });
}

// For steps that cannot be cancelled, such as the installer's replacement of itself;
// ui_show_job_progress shows the same page with cancelling allowed.
void ui_show_status_progress(const WindowWeak& window, TextId text) {
  post_to_window(window, [text](UpdaterWindow& w) { show_progress_page(w, text, false); });
}

void ui_show_job_progress(const WindowWeak& window, TextId text) {
  post_to_window(window, [text](UpdaterWindow& w) { show_progress_page(w, text, true); });
}

void ui_show_done(const WindowWeak& window, std::string version) {
  post_state(window, [version = std::move(version)](UiState& s) {
    write_idle(s);
    s.set_done_version(qtext(version));
    s.set_screen(Screen::DonePage);
  });
}

void ui_show_install(const WindowWeak& window) {
  post_state(window, [](UiState& s) {
    write_idle(s);
    s.set_screen(Screen::InstallPage);
  });
}

void ui_show_up_to_date(const WindowWeak& window, std::string version, std::int32_t build) {
  post_state(window, [version = std::move(version), build](UiState& s) {
    show_installed(s, version, build, false);
  });
}

void ui_show_no_releases(const WindowWeak& window, std::string version, std::int32_t build) {
  post_state(window, [version = std::move(version), build](UiState& s) {
    show_installed(s, version, build, true);
  });
}

void ui_show_update(const WindowWeak& window, UpdateView view) {
  post_state(window, [view = std::move(view)](UiState& s) { show_update_info(s, view); });
}

void ui_refresh_update_view(const WindowWeak& window, UpdateView view) {
  post_state(window, [view = std::move(view)](UiState& s) { apply_update_view(s, view); });
}

void ui_show_screen_idle(const WindowWeak& window, Screen screen) {
  post_state(window, [screen](UiState& s) {
    write_idle(s);
    s.set_screen(screen);
  });
}

void ui_show_uninstall(const WindowWeak& window, std::string folder) {
  post_state(window, [folder = std::move(folder)](UiState& s) {
    s.set_install_path(qtext(folder));
    // Reset on each showing, so a choice to delete all data made earlier has to be made again.
    s.set_delete_all_data(false);
    s.set_screen(Screen::UninstallPage);
  });
}

void ui_set_install_path(const WindowWeak& window, std::string folder) {
  post_state(window,
             [folder = std::move(folder)](UiState& s) { s.set_install_path(qtext(folder)); });
}

void ui_show_source_tree_refusal(const WindowWeak& window, std::string folder) {
  post_state(window, [folder = std::move(folder)](UiState& s) {
    write_idle(s);
    s.set_source_tree_path(qtext(folder));
    // Both refusals open the same dialog. Clearing the text here keeps an earlier
    // ui_show_folder_refusal from showing through.
    s.set_folder_refusal_text({});
    s.set_source_tree_dialog_open(true);
  });
}

// Opens the dialog over the current page and clears only the busy flag, so the user can go on from
// where the folder was refused.
void ui_show_folder_refusal(const WindowWeak& window, std::string text) {
  post_state(window, [text = std::move(text)](UiState& s) {
    s.set_busy(false);
    s.set_folder_refusal_text(qtext(text));
    s.set_source_tree_dialog_open(true);
  });
}

// Sets the path and closes the administrator dialog in one write, so the dialog does not close
// over the old path.
void ui_accept_default_folder(const WindowWeak& window, std::string folder) {
  post_state(window, [folder = std::move(folder)](UiState& s) {
    s.set_install_path(qtext(folder));
    s.set_admin_dialog_open(false);
  });
}

// Replaces the message without changing the page or the busy state, unlike ui_show_error, so it
// suits an error already on screen.
void ui_set_error_text(const WindowWeak& window, std::string text) {
  post_state(window, [text = std::move(text)](UiState& s) { s.set_error_message(qtext(text)); });
}

void ui_set_window_visible(const WindowWeak& window, bool visible) {
  post_to_window(window, [visible](UpdaterWindow& w) {
    if (visible) {
      (void)w.show();
    } else {
      (void)w.hide();
    }
  });
}

void ui_after_window_drag(UpdaterWindow& window) {
  // Tells the window that the pointer has left, which ends hover effects. sendEvent delivers
  // before it returns, so the event can live on the stack; Qt requires the call on the window's
  // own thread.
  QEvent left(QEvent::Leave);
  QCoreApplication::sendEvent(&window.window(), &left);
}

}  // namespace kelvaro
