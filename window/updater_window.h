#pragma once

// The main window: creation, showing, hiding and the handle the controller keeps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>

#include "window/ui_actions.h"
#include "window/window_weak.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelvaro {

class UiState;

// The application's 128 x 128 icon inside the program (a Qt resource path), for the window and
// for the icon file of the desktop integration.
inline constexpr const char* app_icon_resource = ":/Kelvaro/Window/assets/app_icon.png";

// The program's one main window: a frameless 600 x 440 Qt Quick window made from the
// compiled QML module, with its own UiActions, UiState and UiTheme. Made, used and destroyed
// on the UI thread; other threads carry a WindowWeak.
class UpdaterWindow : public QObject {
  Q_OBJECT
 public:
  // Makes the window, hidden. Makes the Qt application first when there is none (it then
  // lives for the rest of the process), and the window's translation when the application has
  // none yet, with the start language from the locale. Fails with a text, never stops the
  // process, when no display can be reached.
  static std::expected<std::unique_ptr<UpdaterWindow>, std::string> create();
  ~UpdaterWindow() override;

  std::expected<void, std::string> show();
  // Hiding keeps the event loop running; closing the loop is the controller's.
  std::expected<void, std::string> hide();

  QQuickWindow& window() { return *window_; }
  UiState& ui_state();
  UiActions& ui_actions();
  WindowWeak make_weak();

  // Switches the texts of every window to a language by its code ("" or "en" English, "ru"
  // Russian): every text and every layout that depends on a measured text has changed when
  // this returns. An unknown code changes nothing and gives an error.
  std::expected<void, std::string> select_language(std::string_view code);

  // Replaces the handler of a title-bar callback: set_handler(&UpdaterWindow::title_bar_drag, f).
  template <class Signal, class Handler>
  void set_handler(Signal signal, Handler&& handler) {
    handlers_.set(this, signal, std::forward<Handler>(handler));
  }

 signals:
  void title_bar_close();
  void title_bar_drag();  // the left button went down on the title bar
  void title_bar_minimize();

 private:
  UpdaterWindow() = default;

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  HandlerSlots handlers_;
};

// Runs the deferred layout passes (Qt Quick layouts and positioners lay out before the next
// frame) of every item below root, children first, so geometry read right after a change is
// final.
void settle_layouts(QQuickItem& root);

}  // namespace kelvaro
