#pragma once

// Whether the window shows its focus ring: from a key press on until the next press of a
// pointer button, as keyboard desktops do.

#include <QObject>

class QQuickWindow;

namespace kelvaro {

// Watches the events of one window and keeps its root property `focus_visible` up to date: true
// from any key (Tab, Return, Escape, an arrow, also one that a shortcut takes), false from any
// pointer press. A child of the window, so it goes with it.
class FocusVisibility : public QObject {
  Q_OBJECT
 public:
  explicit FocusVisibility(QQuickWindow& window);
  ~FocusVisibility() override;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  QQuickWindow& window_;
};

}  // namespace kelvaro
