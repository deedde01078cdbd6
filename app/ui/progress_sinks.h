#pragma once

// The pipeline's progress and phases as progress-page writes.

#include <functional>

#include "app/ui/progress_text.h"
#include "engine/download.h"
#include "engine/pipeline.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// The download's progress reports as progress-page writes, held back to one per 90 ms but for
// the final one. Safe to call from several download threads at once. `clock` is replaceable
// for tests.
ProgressSink new_progress_sink(const WindowWeak& window,
                               std::function<ProgressMeter::Clock::time_point()> clock = {});
// The pipeline's phases as the progress page's label, bar or busy indicator, and Cancel.
PhaseSink new_phase_sink(const WindowWeak& window);

// A cancellable job starts: clears a Cancel left from an earlier job, shows the progress page
// with "Preparing…" and returns the download options that report there and watch Cancel.
DownloadOptions start_job_progress(GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
