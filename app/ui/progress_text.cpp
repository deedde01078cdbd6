/*
 * Supplies the progress page's labels and numbers. ProgressMeter decides under its lock which
 * reports pass, and numbers them so that a receiver can drop one that arrives late.
 */
#include "app/ui/progress_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/size_text.h"
#include "window/ui_texts.h"

namespace kelvaro {

PhaseView phase_view(Phase phase) {
  switch (phase) {
    case Phase::Downloading:
      return {TextId::Downloading, false, true};
    case Phase::Assembling:
      return {TextId::Assembling, true, false};
    case Phase::Applying:
      return {TextId::Applying, true, false};
    case Phase::Finishing:
      return {TextId::Finishing, true, false};
    case Phase::Preparing:
    default:
      return {TextId::Preparing, true, true};
  }
}

std::string progress_figures_text(const ProgressFigures& figures, Language language) {
  return fmt::format("{:.0f} / {:.0f} {}  \u00b7  {:.1f} {}", megabytes(figures.done),
                     megabytes(figures.total), ui_text(TextId::Megabytes, language), figures.speed,
                     ui_text(TextId::MegabytesPerSecond, language));
}

// Dating the last report one interval back lets the first one through at once.
ProgressMeter::ProgressMeter(Clock::time_point made)
    : last_emit_(made - min_interval), sample_at_(made) {}

std::optional<ProgressMeter::Update> ProgressMeter::report(std::uint64_t done, std::uint64_t total,
                                                           Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (done < total && now - last_emit_ < min_interval) return std::nullopt;
  last_emit_ = now;
  const double seconds = std::chrono::duration<double>(now - sample_at_).count();
  // Until a second has passed the previous speed is repeated, 0 at first. 5,000,000 bytes gained
  // in 1.25 s give 4.0.
  if (seconds >= 1.0) {
    // A count that went backwards gains 0 instead of wrapping around.
    const std::uint64_t gained = done >= sample_bytes_ ? done - sample_bytes_ : 0;
    speed_ = megabytes(gained) / seconds;
    sample_bytes_ = done;
    sample_at_ = now;
  }
  // A total of 0 divides by 1, and the cap keeps the bar at full.
  const float fraction = std::min(
      static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)), 1.0f);
  return Update{fraction, {done, total, speed_}, ++passed_};
}

}  // namespace kelvaro
