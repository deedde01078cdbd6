#pragma once

// The pipeline's progress and phases as progress-page writes, and the window's Cancel.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/progress_text.h"
#include "engine/update_observer.h"
#include "window/window_weak.h"

namespace kelvaro {

struct GuiState;

// A window job's observer. The download's progress reports become progress-page writes, held
// back to one per 90 ms but for the final one, safe from several download threads at once;
// the phases become the progress page's label, bar or busy indicator; Cancel is the state's
// flag. `clock` is replaceable for tests.
class WindowObserver final : public UpdateObserver {
 public:
  using Clock = std::function<ProgressMeter::Clock::time_point()>;
  WindowObserver(WindowWeak window, CancelFlag cancel, Clock clock = {});

  void progress(std::uint64_t done, std::uint64_t total) override;
  void phase(Phase phase) override;
  bool cancelled() const override { return cancel_->load(); }

 private:
  struct Shown;
  WindowWeak window_;
  CancelFlag cancel_;
  Clock clock_;
  std::shared_ptr<Shown> shown_;
};

// A cancellable job starts: clears a Cancel left from an earlier job and shows the progress
// page with "Preparing…".
void start_job_progress(GuiState& state, const WindowWeak& window);

}  // namespace kelvaro
