// The progress page's phase labels and figures line, and the meter's throttle and speed.

#include "app/ui/progress_text.h"

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

// Turns a throttled report into the text "held back", so a missing update fails the comparison
// readably instead of reading an empty optional.
std::string figures_line(const std::optional<ProgressMeter::Update>& update, Language language) {
  return update ? progress_figures_text(update->figures, language) : "held back";
}

TEST(PhaseView, LabelsAndFlags) {
  struct Case {
    // Kept as a number so that 7 can be cast too; it gets the same view as phase 0.
    std::uint8_t phase;
    const char* english;
    const char* russian;
    bool indeterminate;
    bool can_cancel;
  };
  const Case cases[] = {
      {0, "Preparing…", "Подготовка…", true, true},
      {1, "Downloading…", "Скачивание…", false, true},
      {2, "Assembling…", "Сборка…", true, false},
      {3, "Applying…", "Применение…", true, false},
      {4, "Finishing…", "Завершение…", true, false},
      {7, "Preparing…", "Подготовка…", true, true},
  };
  for (const auto& c : cases) {
    const auto view = phase_view(static_cast<Phase>(c.phase));
    EXPECT_EQ(ui_text(view.label, Language::English), c.english);
    EXPECT_EQ(ui_text(view.label, Language::Russian), c.russian);
    // The cast makes a failure print a number; a std::uint8_t would be printed as a character.
    EXPECT_EQ(view.indeterminate, c.indeterminate) << int(c.phase);
    EXPECT_EQ(view.can_cancel, c.can_cancel) << int(c.phase);
  }
}

// A megabyte is 1'000'000 bytes here: 85'000'000 shows as 85, where units of 1024 * 1024 would
// give 81.
TEST(ProgressFiguresText, MegabytesAndSpeed) {
  EXPECT_EQ(progress_figures_text({12'345'678, 85'000'000, 3.44}, Language::English),
            "12 / 85 MB  \u00b7  3.4 MB/s");
  EXPECT_EQ(progress_figures_text({12'345'678, 85'000'000, 3.44}, Language::Russian),
            "12 / 85 МБ  \u00b7  3.4 МБ/с");
  EXPECT_EQ(progress_figures_text({0, 0, 0}, Language::English), "0 / 0 MB  \u00b7  0.0 MB/s");
}

TEST(ProgressMeter, FirstAndFinalReportsPassOthersAre90MsApart) {
  // The later times are computed from this one and passed in, so the test needs no waiting.
  const auto start = Clock::now();
  ProgressMeter meter(start);
  std::vector<int> shown;
  // Each shown report restarts the wait: after 90 the one at 170 is held back and 180 passes.
  for (int ms = 0; ms <= 300; ms += 10) {
    if (meter.report(ms, 1000, start + std::chrono::milliseconds(ms))) shown.push_back(ms);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 90, 180, 270}));
  // The final report passes however soon it comes.
  EXPECT_TRUE(meter.report(1000, 1000, start + 271ms).has_value());
  EXPECT_TRUE(meter.report(1000, 1000, start + 272ms).has_value());
}

TEST(ProgressMeter, FractionIsCappedAndTotalZeroCountsAsOne) {
  const auto start = Clock::now();
  ProgressMeter meter(start);
  EXPECT_FLOAT_EQ(meter.report(1, 4, start)->fraction, 0.25f);
  // Only 1 ms after a shown report, yet it passes: 5 bytes reach the total, taken as 1, which
  // makes it final. The fraction 5 / 1 is capped to 1.
  const auto zero_total = meter.report(5, 0, start + 1ms);
  ASSERT_TRUE(zero_total.has_value());
  EXPECT_FLOAT_EQ(zero_total->fraction, 1.0f);
  EXPECT_EQ(progress_figures_text(zero_total->figures, Language::English),
            "0 / 0 MB  \u00b7  0.0 MB/s");
}

TEST(ProgressMeter, SpeedIsMeasuredOverWindowsOfAtLeastOneSecond) {
  const auto start = Clock::now();
  ProgressMeter meter(start);
  EXPECT_EQ(figures_line(meter.report(3'000'000, 100'000'000, start + 999ms), Language::English),
            "3 / 100 MB  \u00b7  0.0 MB/s");
  // The report at 999 ms was too early to close a window, so this one measures from the start:
  // 4'000'000 bytes in 2 s. Measured from 999 ms it would show 1.0.
  EXPECT_EQ(figures_line(meter.report(4'000'000, 100'000'000, start + 2s), Language::English),
            "4 / 100 MB  \u00b7  2.0 MB/s");
  // Held for less than a second: the speed keeps its value.
  EXPECT_EQ(figures_line(meter.report(9'000'000, 100'000'000, start + 2500ms), Language::English),
            "9 / 100 MB  \u00b7  2.0 MB/s");
  // Fewer bytes than at the last sample (a restarted count) give 0, not a negative speed.
  EXPECT_EQ(figures_line(meter.report(1'000'000, 100'000'000, start + 4s), Language::Russian),
            "1 / 100 МБ  \u00b7  0.0 МБ/с");
}

}  // namespace
}  // namespace kelvaro::test
