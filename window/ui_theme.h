#pragma once

// The colour scheme of the window's style.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace kelvaro {

// The colour scheme of the window's style (0 no preference, 1 dark, 2 light; always dark here)
// and the foreground colour that follows it.
class UiTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int color_scheme READ color_scheme CONSTANT)
  Q_PROPERTY(QColor foreground READ foreground CONSTANT)

 public:
  // The theme of the engine's window (QML singleton factory).
  static UiTheme* create(QQmlEngine* qml_engine, QJSEngine* js_engine);

  int color_scheme() const { return color_scheme_; }
  // White while the scheme is not light, else black at alpha 0xe6.
  QColor foreground() const {
    return color_scheme_ < 2 ? QColor(0xff, 0xff, 0xff) : QColor(0x00, 0x00, 0x00, 0xe6);
  }

 private:
  friend class SharedGlobals;
  // No default constructor: Qt would build its own instance instead of calling create().
  explicit UiTheme(QObject* parent) : QObject(parent) {}

  const int color_scheme_ = 1;
};

}  // namespace kelvaro
