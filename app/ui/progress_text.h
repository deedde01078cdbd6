#pragma once

// The progress page's phase labels and figures line, and the speed measurement behind it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/update_observer.h"  // Phase
#include "window/ui_language.h"
#include "window/ui_texts.h"

namespace kelvaro {

// What the progress page shows for a phase: its label, whether the busy indicator stands in
// for the bar, and whether Cancel is offered. A value past Finishing reads as Preparing.
struct PhaseView {
  TextId label = TextId::Preparing;
  bool indeterminate = true;
  bool can_cancel = true;
};
PhaseView phase_view(Phase phase);

// What the figures line tells: bytes done and in total, and the speed in megabytes per second.
struct ProgressFigures {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed = 0;
};

// "12 / 85 MB  ·  3.4 MB/s": megabytes (10^6 bytes) done and in total without decimals, the
// speed in megabytes per second with one.
std::string progress_figures_text(const ProgressFigures& figures, Language language);

// The shared state of one download's progress reports, which arrive from several threads.
// Reports are held back to one every 90 ms except the final one; the speed is measured over
// windows of at least one second.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds min_interval{90};

  explicit ProgressMeter(Clock::time_point made);

  struct Update {
    float fraction = 0;
    ProgressFigures figures;
    std::uint64_t sequence = 0;  // 1 for the first report that passed, then counting up
  };
  // The fraction and figures to show for (done, total) at `now`, or none when the report is
  // held back.
  std::optional<Update> report(std::uint64_t done, std::uint64_t total, Clock::time_point now);

 private:
  std::mutex lock_;
  std::uint64_t passed_ = 0;
  std::uint64_t sample_bytes_ = 0;
  double speed_ = 0;
  Clock::time_point last_emit_;
  Clock::time_point sample_at_;
};

}  // namespace kelvaro
