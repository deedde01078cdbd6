#include "app/ui/progress_sinks.h"

#include <utility>

#include "app/gui_state.h"
#include "app/ui/closures.h"
#include "app/ui/controller_view.h"
#include "window/updater_window.h"

namespace kelvaro {

struct WindowObserver::Shown {
  explicit Shown(ProgressMeter::Clock::time_point made) : meter(made) {}
  ProgressMeter meter;
  std::uint64_t shown = 0;  // the last report written to the window; GUI thread only
};

WindowObserver::WindowObserver(WindowWeak window, CancelFlag cancel, Clock clock)
    : window_(std::move(window)), cancel_(std::move(cancel)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return ProgressMeter::Clock::now(); };
  shown_ = std::make_shared<Shown>(clock_());
}

void WindowObserver::progress(std::uint64_t done, std::uint64_t total) {
  auto update = shown_->meter.report(done, total, clock_());
  if (!update) return;
  // Two threads that passed the throttle may post in the other order; the window keeps the
  // later report.
  post_to_window(window_, [shown = shown_, update = std::move(*update)](UpdaterWindow& w) {
    if (update.sequence <= shown->shown) return;
    shown->shown = update.sequence;
    write_figures(w, update.fraction, update.figures);
  });
}

void WindowObserver::phase(Phase phase) {
  ui_set_phase(window_, phase);
}

void start_job_progress(GuiState& state, const WindowWeak& window) {
  state.cancel->store(false);
  ui_show_job_progress(window, phase_view(Phase::Preparing).label);
}

}  // namespace kelvaro
