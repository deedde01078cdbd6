#pragma once

// The window tests share one QApplication (offscreen platform, software renderer), made by
// window_main.cpp; each test makes its own window.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "window/ui_actions.h"
#include "window/ui_state.h"
#include "window/updater_window.h"

namespace kelvaro::test {

using Screen = UiState::Screen;

// The screen with the number `n`, also one outside the named screens.
inline Screen screen_at(int n) {
  return static_cast<Screen>(n);
}

// The first item with this objectName below root (Loader and Repeater items included, which
// QObject::findChild misses), or null.
QQuickItem* find_item(QQuickItem& root, const QString& name);

// The centre of an item in window coordinates.
QPoint centre_of(const QQuickItem& item);
// An item's rectangle in window coordinates.
QRectF scene_rect(const QQuickItem& item);
// The check mark of a popup row (its first child's text): "✓" on the current row, else empty.
QString check_glyph(const QQuickItem& row);

// True while the focus ring of a control shows: its child without a name that draws only a
// border.
bool focus_ring_shown(const QQuickItem& control);

// True while an animation, or a timer that fires once and has yet to fire, runs among the
// objects of this window.
bool in_motion(QQuickWindow& window);

void click(QQuickWindow& window, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void hover(QQuickWindow& window, QPoint at);

// Writes the window's picture to build/artifacts/window/<name>.png of the source tree and
// gives it back.
QImage save_screenshot(QQuickWindow& window, const std::string& name);
// True when the picture is one flat colour (nothing drawn).
bool is_blank(const QImage& image);

// A shown window in English with no handlers.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QQuickWindow& window() { return updater->window(); }
  UiState& state() { return updater->ui_state(); }
  UiActions& actions() { return updater->ui_actions(); }
  // The named item; fails the test when it is missing.
  QQuickItem& item(const QString& name);
  void click_item(const QString& name, Qt::MouseButton button = Qt::LeftButton);
  // Lets deferred layout passes run, so positions are final.
  void settle();
  // Spins the event loop until the window is still (see in_motion) and laid out, so that
  // colours, sizes and focus are the ones the fades and timers end on; fails the test after
  // some seconds.
  void wait_until_still();
  // A key pressed and released on the window, then settle().
  void press(Qt::Key key);
  // True when the named item exists and is visible.
  bool shown(const QString& name);

  std::unique_ptr<UpdaterWindow> updater;
};

// A shown window in the language of the test's parameter ("en" or "ru"), with the texts the
// controller writes at start and sample folders in the dialogs.
class BothLanguagesTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  static constexpr const char* fallback_folder = "/home/user/.local/share/Kelvaro";
  static constexpr const char* source_folder = "/home/user/src/kelvaro";
  void SetUp() override;
};

}  // namespace kelvaro::test
