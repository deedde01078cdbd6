/*
 * Answers a screen reader's questions about one progress-bar item by asking the live item at each
 * call, so no copy of its value or place can go stale. Geometry, state and values come from the
 * item itself; name and description come from the Accessible object attached to it.
 */
#include "window/progress_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

#include "window/accessible_tree.h"

namespace kelvaro {
namespace {

class ProgressBarAccessible : public QAccessibleObject, public QAccessibleValueInterface {
 public:
  explicit ProgressBarAccessible(QQuickItem* item) : QAccessibleObject(item) {}

  // Once the item is gone (the cache deletes this node then, but a reader may ask in between),
  // it answers as nothing.
  QAccessibleInterface* parent() const override {
    return item() != nullptr ? accessible_parent(*item()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    QObject* attached = accessible_attached();
    if (attached == nullptr) return {};
    if (kind == QAccessible::Name) return attached->property("name").toString();
    if (kind == QAccessible::Description) return attached->property("description").toString();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::ProgressBar; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (item() == nullptr) {
      state.invalid = true;
      return state;
    }
    const QQuickWindow* window = item()->window();
    // An item without a window counts as invisible too, since it is not on screen.
    if (window == nullptr || !window->isVisible() || !item()->isVisible()) state.invisible = true;
    state.focusable = true;
    state.focused = item()->hasActiveFocus();
    return state;
  }
  QRect rect() const override {
    const QQuickWindow* window = item() ? item()->window() : nullptr;
    if (window == nullptr) return {};
    const QPointF at = item()->mapToScene(QPointF(0, 0));
    // Scene coordinates are relative to the window, so the window turns them into screen ones.
    // Sizes are cut to whole pixels: a width of 200.7 gives 200.
    return QRect(window->mapToGlobal(at.toPoint()),
                 QSize(int(item()->width()), int(item()->height())));
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The caller gets a bare void pointer, and the value interface is the second base, at its own
    // address inside the object. Without the cast the caller would use the wrong part of it.
    if (type == QAccessible::ValueInterface && item() != nullptr)
      return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
  }

  QVariant currentValue() const override { return read("value"); }
  // The bar is read-only: a value sent by a reader is dropped.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return read("maximumValue"); }
  QVariant minimumValue() const override { return read("minimumValue"); }
  QVariant minimumStepSize() const override { return 0.1; }

 private:
  // The cast holds because the constructor takes nothing but a QQuickItem. The result is null once
  // the item is destroyed, so callers check it.
  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
  // Looks the property up by name at run time; an item that lacks it yields an invalid QVariant.
  QVariant read(const char* property) const {
    return item() ? item()->property(property) : QVariant();
  }
  // The item's Accessible attached object, which holds the name and description QML gave.
  QObject* accessible_attached() const {
    if (item() == nullptr) return nullptr;
    for (QObject* child : item()->children()) {
      // The attached type is private to Qt Quick, so it is recognised by its class name. If that
      // name differed, name and description would come back empty.
      if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
    }
    return nullptr;
  }
};

}  // namespace

QAccessibleInterface* progress_bar_accessible(QQuickItem* item) {
  return new ProgressBarAccessible(item);
}

}  // namespace kelvaro
