/*
 * Keeps a record beside each window in a child object of its UiState, created the first time a
 * function here needs it. Sending and ending jobs move a count that decides the busy flag. The
 * text writers store the label or figures before they set the formed text, so that a language
 * switch can form the same lines again. Language choices are counted from the click until they are
 * saved.
 */
#include "app/ui/controller_view.h"

#include <type_traits>
#include <variant>

#include <QObject>
#include <QString>

#include "app/language.h"
#include "app/ui/qtext.h"
#include "window/ui_state.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace {

// Lives as a child of the window's UiState, so that it goes with the window.
class ControllerView : public QObject {
 public:
  explicit ControllerView(QObject* parent) : QObject(parent) { setObjectName(name()); }
  static QString name() { return QStringLiteral("kelvaro_controller_view"); }

  int busy_jobs = 0;
  std::optional<TextId> phase;
  std::optional<ProgressFigures> figures;
  // The language row chosen last, and how many of the choices the worker has not saved yet.
  std::int32_t language_row = 0;
  int unsaved_languages = 0;
};

// The search is by object name and the cast is unchecked, so no other direct child of UiState may
// carry this name.
ControllerView& view_of(UiState& state) {
  auto* found = state.findChild<QObject*>(ControllerView::name(), Qt::FindDirectChildrenOnly);
  if (found == nullptr) found = new ControllerView(&state);
  return *static_cast<ControllerView*>(found);
}

ControllerView& view_of(UpdaterWindow& window) {
  return view_of(window.ui_state());
}

}  // namespace

bool job_marks_busy(const Job& job) {
  return std::visit([](const auto& j) { return std::decay_t<decltype(j)>::marks_busy; }, job.value);
}

// Jobs that don't mark busy aren't counted, so mark_job_ended must not be called for them: it
// would take away another job's mark.
void mark_job_sent(UpdaterWindow& window, const Job& job) {
  if (!job_marks_busy(job)) return;
  ++view_of(window).busy_jobs;
  window.ui_state().set_busy(true);
}

void mark_job_ended(UpdaterWindow& window) {
  ControllerView& view = view_of(window);
  // With two jobs open, the first end leaves 1 and the window busy; the second reaches 0 and
  // clears it. A surplus end stays at 0.
  if (view.busy_jobs > 0) --view.busy_jobs;
  if (view.busy_jobs == 0) window.ui_state().set_busy(false);
}

void write_idle(UiState& state) {
  if (view_of(state).busy_jobs == 0) state.set_busy(false);
}

void write_phase_text(UpdaterWindow& window, TextId label) {
  view_of(window).phase = label;
  window.ui_state().set_phase_text(qtext(ui_text(label, language_is_russian.load())));
}

void write_figures(UpdaterWindow& window, float fraction, const ProgressFigures& figures) {
  view_of(window).figures = figures;
  UiState& s = window.ui_state();
  s.set_progress(fraction);
  s.set_progress_text(qtext(progress_figures_text(figures, language_is_russian.load())));
}

void clear_figures(UpdaterWindow& window) {
  view_of(window).figures.reset();
  window.ui_state().set_progress_text(QString());
}

// An empty optional leaves its line untouched, so cleared figures don't come back. The bar's fill
// has no language and stays.
void reform_controller_texts(UpdaterWindow& window) {
  const ControllerView& view = view_of(window);
  const Language language = language_is_russian.load();
  UiState& s = window.ui_state();
  if (view.phase) s.set_phase_text(qtext(ui_text(*view.phase, language)));
  if (view.figures) s.set_progress_text(qtext(progress_figures_text(*view.figures, language)));
}

void note_language_choice(UpdaterWindow& window, std::int32_t row) {
  ControllerView& view = view_of(window);
  view.language_row = row;
  // A count, not a flag: after rows 1 and 2 are chosen quickly, the first save leaves 1, and row 2
  // still counts as unsaved.
  ++view.unsaved_languages;
}

void language_choice_saved(UpdaterWindow& window) {
  ControllerView& view = view_of(window);
  if (view.unsaved_languages > 0) --view.unsaved_languages;
}

std::optional<std::int32_t> unsaved_language_choice(UpdaterWindow& window) {
  const ControllerView& view = view_of(window);
  if (view.unsaved_languages == 0) return std::nullopt;
  return view.language_row;
}

}  // namespace kelvaro
