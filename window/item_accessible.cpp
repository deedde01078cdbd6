#include "window/item_accessible.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

#include "window/progress_accessible.h"

namespace kelvaro {
namespace {

// True when a clipping ancestor shows none of the item.
bool clipped_out(const QQuickItem& item) {
  const QRectF own = item.boundingRect();
  if (own.isEmpty()) return false;
  for (const QQuickItem* p = item.parentItem(); p != nullptr; p = p->parentItem()) {
    if (p->clip() && !item.mapRectToItem(p, own).intersects(p->boundingRect())) return true;
  }
  return false;
}

class ItemAccessible : public QAccessibleQuickItem {
 public:
  using QAccessibleQuickItem::QAccessibleQuickItem;

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleQuickItem::state();
    if (!item()->isEnabled()) state.disabled = true;
    if (role() == QAccessible::StaticText && !item()->activeFocusOnTab()) state.focusable = false;
    if (clipped_out(*item())) state.offscreen = state.invisible = true;
    return state;
  }

  // A scroll bar's position and size are fractions of the content.
  QVariant currentValue() const override {
    if (!scroll_bar()) return QAccessibleQuickItem::currentValue();
    return per_cent(item()->property("position"));
  }
  QVariant maximumValue() const override {
    if (!scroll_bar()) return QAccessibleQuickItem::maximumValue();
    return 100.0 - per_cent(item()->property("size"));
  }
  QVariant minimumValue() const override {
    if (!scroll_bar()) return QAccessibleQuickItem::minimumValue();
    return 0.0;
  }
  QVariant minimumStepSize() const override {
    if (!scroll_bar()) return QAccessibleQuickItem::minimumStepSize();
    return per_cent(item()->property("stepSize"));
  }

 private:
  bool scroll_bar() const { return role() == QAccessible::ScrollBar; }
  static double per_cent(const QVariant& fraction) { return fraction.toDouble() * 100.0; }
};

QAccessibleInterface* item_factory(const QString& class_name, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  // Asked once per class of the object's chain: answer for the most derived one only, and
  // only for the items Qt Quick would answer for.
  if (item == nullptr || class_name != QLatin1String(object->metaObject()->className()) ||
      !QQuickItemPrivate::get(item)->isAccessible) {
    return nullptr;
  }
  if (object->objectName() == QLatin1String("ProgressBar")) return progress_bar_accessible(item);
  return new ItemAccessible(item);
}

}  // namespace

void install_item_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(item_factory);
    return true;
  }();
  (void)installed;
}

}  // namespace kelvaro
