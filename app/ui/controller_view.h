#pragma once

// The controller's own record beside one window, kept on the GUI thread: the jobs sent that
// keep the window busy, what the progress page's phase line and figures were formed from (so
// that a language switch forms them again at once), and a language choice not saved yet.

#include <cstdint>
#include <optional>

#include "app/jobs.h"
#include "app/ui/progress_text.h"
#include "window/ui_texts.h"

namespace kelvaro {

class UiState;
class UpdaterWindow;

// Whether a job starts work: the window is busy from its sending until the worker has ended
// it. The language, a link and the install folder's opener leave the window as it is.
bool job_marks_busy(const Job& job);

// A job is being sent: one that starts work makes the window busy at once, before the worker
// has seen it.
void mark_job_sent(UpdaterWindow& window, const Job& job);
// The worker has ended (or dropped) a job that starts work; the window is idle once none of
// them is left.
void mark_job_ended(UpdaterWindow& window);
// A page that ends a job: not busy, unless a job that starts work is still open (the job that
// shows the page ends only after it, and a click meanwhile would be dropped).
void write_idle(UiState& state);

// The phase line, from its text in the current language.
void write_phase_text(UpdaterWindow& window, TextId label);
// The bar's fill and the figures line in the current language.
void write_figures(UpdaterWindow& window, float fraction, const ProgressFigures& figures);
// No figures line (the download is over).
void clear_figures(UpdaterWindow& window);
// Forms the phase line and the figures line again, in the language now current.
void reform_controller_texts(UpdaterWindow& window);

// The language row chosen last, while a choice is sent that the worker has not saved yet.
void note_language_choice(UpdaterWindow& window, std::int32_t row);
void language_choice_saved(UpdaterWindow& window);
std::optional<std::int32_t> unsaved_language_choice(UpdaterWindow& window);

}  // namespace kelvaro
