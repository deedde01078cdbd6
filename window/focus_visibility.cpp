#include "window/focus_visibility.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelvaro {

FocusVisibility::FocusVisibility(QQuickWindow& window) : QObject(&window), window_(window) {
  // On the application: a key that a shortcut takes reaches the window's items only as its
  // override event, and never the window.
  QCoreApplication::instance()->installEventFilter(this);
}

FocusVisibility::~FocusVisibility() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FocusVisibility::eventFilter(QObject* target, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
  const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::TouchBegin;
  if (!key && !pointer) return false;
  QQuickWindow* window = qobject_cast<QQuickWindow*>(target);
  if (window == nullptr) {
    if (auto* item = qobject_cast<QQuickItem*>(target)) window = item->window();
  }
  if (window == &window_) window_.setProperty("focus_visible", key);
  return false;
}

}  // namespace kelvaro
