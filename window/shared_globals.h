#pragma once

// The block that holds one window's UiActions, UiState and UiTheme.

#include <QObject>

class QQmlEngine;

namespace kelvaro {

class UiActions;
class UiState;
class UiTheme;

// The block that holds one window's UiActions, UiState and UiTheme. It lives on the window's
// own QML engine, so every component of that window (pages, popups, rows) reaches the same
// three objects through the QML singletons, and another window has its own set.
class SharedGlobals : public QObject {
  Q_OBJECT
 public:
  // The block of an engine, made on first use; it dies with the engine.
  static SharedGlobals& of(QQmlEngine* engine);

  UiActions& ui_actions() { return *ui_actions_; }
  UiState& ui_state() { return *ui_state_; }
  UiTheme& ui_theme() { return *ui_theme_; }

 private:
  explicit SharedGlobals(QQmlEngine* engine);

  // Children of this block; the engine never takes them over.
  UiActions* ui_actions_;
  UiState* ui_state_;
  UiTheme* ui_theme_;
};

}  // namespace kelvaro
