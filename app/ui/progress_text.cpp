#include "app/ui/progress_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/size_text.h"
#include "window/ui_texts.h"

namespace kelvaro {

PhaseView phase_view(Phase phase, Language language) {
  switch (phase) {
    case Phase::Downloading:
      return {ui_text(TextId::Downloading, language), false, true};
    case Phase::Assembling:
      return {ui_text(TextId::Assembling, language), true, false};
    case Phase::Applying:
      return {ui_text(TextId::Applying, language), true, false};
    case Phase::Finishing:
      return {ui_text(TextId::Finishing, language), true, false};
    case Phase::Preparing:
    default:
      return {ui_text(TextId::Preparing, language), true, true};
  }
}

std::string progress_figures_text(std::uint64_t done, std::uint64_t total, double speed,
                                  Language language) {
  return fmt::format("{:.0f} / {:.0f} {}  \u00b7  {:.1f} {}", megabytes(done), megabytes(total),
                     ui_text(TextId::Megabytes, language), speed,
                     ui_text(TextId::MegabytesPerSecond, language));
}

ProgressMeter::ProgressMeter(Clock::time_point made)
    : last_emit_(made - min_interval), sample_at_(made) {}

std::optional<ProgressMeter::Update> ProgressMeter::report(std::uint64_t done, std::uint64_t total,
                                                           Clock::time_point now,
                                                           Language language) {
  std::lock_guard guard(lock_);
  if (done < total && now - last_emit_ < min_interval) return std::nullopt;
  last_emit_ = now;
  const double seconds = std::chrono::duration<double>(now - sample_at_).count();
  if (seconds >= 1.0) {
    const std::uint64_t gained = done >= sample_bytes_ ? done - sample_bytes_ : 0;
    speed_ = megabytes(gained) / seconds;
    sample_bytes_ = done;
    sample_at_ = now;
  }
  const float fraction = std::min(
      static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)), 1.0f);
  return Update{fraction, progress_figures_text(done, total, speed_, language), ++passed_};
}

}  // namespace kelvaro
