#pragma once

// Placing the window in the middle of its monitor once the native window exists.

class QWindow;

namespace kelvaro {

class UpdaterWindow;

// Moves the window to the middle of its monitor. False while the native window does not
// exist yet; true once it does, whether or not there was a monitor to centre on.
bool center_window_on_monitor(QWindow& window);

// Centres the window now, or, while its native window does not exist yet, on up to 21 timer
// ticks 50 ms apart. Silent; never blocks the event loop.
void place_window_with_retry(UpdaterWindow& window);

}  // namespace kelvaro
