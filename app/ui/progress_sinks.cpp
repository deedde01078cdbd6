#include "app/ui/progress_sinks.h"

#include <memory>

#include "app/gui_state.h"
#include "app/ui/closures.h"
#include "app/ui/controller_view.h"
#include "window/updater_window.h"

namespace kelvaro {

ProgressSink new_progress_sink(const WindowWeak& window,
                               std::function<ProgressMeter::Clock::time_point()> clock) {
  if (!clock) clock = [] { return ProgressMeter::Clock::now(); };
  struct Shared {
    explicit Shared(ProgressMeter::Clock::time_point made) : meter(made) {}
    ProgressMeter meter;
    std::uint64_t shown = 0;  // the last report written to the window; GUI thread only
  };
  auto shared = std::make_shared<Shared>(clock());
  return [window, shared, clock = std::move(clock)](std::uint64_t done, std::uint64_t total) {
    auto update = shared->meter.report(done, total, clock());
    if (!update) return;
    // Two threads that passed the throttle may post in the other order; the window keeps
    // the later report.
    post_to_window(window, [shared, update = std::move(*update)](UpdaterWindow& w) {
      if (update.sequence <= shared->shown) return;
      shared->shown = update.sequence;
      write_figures(w, update.fraction, update.figures);
    });
  };
}

PhaseSink new_phase_sink(const WindowWeak& window) {
  return [window](Phase phase) { ui_set_phase(window, phase); };
}

DownloadOptions start_job_progress(GuiState& state, const WindowWeak& window) {
  state.cancel->store(false);
  ui_show_job_progress(window, phase_view(Phase::Preparing).label);
  return {.test_abort_after = std::nullopt,
          .progress = new_progress_sink(window),
          .cancel = state.cancel};
}

}  // namespace kelvaro
