/*
 * Centres the window on its screen, retrying from a timer while there is no native window. The
 * ticks share one counter, and each sets up the next, so the event loop runs in between. A
 * successful placement, a destroyed window or a used-up counter ends the chain.
 */
#include "app/ui/placement.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include "window/updater_window.h"

namespace kelvaro {
namespace {

constexpr int retry_delay_ms = 50;
// Counts the ticks after the first: 1 + 20 ticks, 50 ms apart, give up after about 1.05 seconds.
constexpr std::uint32_t max_rearms = 20;

void schedule_place_retry(UpdaterWindow& window, std::shared_ptr<std::uint32_t> retries);

void place_window_retry_tick(const WindowWeak& weak, std::shared_ptr<std::uint32_t> retries) {
  UpdaterWindow* window = weak.upgrade();
  if (window == nullptr) return;
  if (center_window_on_monitor(window->window())) return;
  if (*retries >= max_rearms) return;
  ++*retries;
  schedule_place_retry(*window, std::move(retries));
}

void schedule_place_retry(UpdaterWindow& window, std::shared_ptr<std::uint32_t> retries) {
  // The timer belongs to the window: one that is destroyed cancels it.
  QTimer::singleShot(retry_delay_ms, &window.window(),
                     [weak = window.make_weak(), retries = std::move(retries)]() mutable {
                       place_window_retry_tick(weak, std::move(retries));
                     });
}

}  // namespace

bool center_window_on_monitor(QWindow& window) {
  if (window.handle() == nullptr) return false;
  const QScreen* screen = window.screen();
  if (screen == nullptr) return true;
  // Logical pixels throughout: Qt scales them to the device.
  const QRect monitor = screen->geometry();
  const QRect frame = window.frameGeometry();
  // A monitor at x 1920, 1920 wide, with a frame 800 wide gives 1920 + 1120 / 2 = 2480. A frame
  // larger than the monitor starts at its edge.
  const int x = monitor.x() + std::max(0, monitor.width() - frame.width()) / 2;
  const int y = monitor.y() + std::max(0, monitor.height() - frame.height()) / 2;
  window.setFramePosition(QPoint(x, y));
  return true;
}

void place_window_with_retry(UpdaterWindow& window) {
  if (center_window_on_monitor(window.window())) return;
  schedule_place_retry(window, std::make_shared<std::uint32_t>(0));
}

}  // namespace kelvaro
