#include "window/item_accessible.h"

#include <QAccessible>
#include <QHash>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <QtQuick/private/qquicktext_p.h>

#include "window/progress_accessible.h"
#include "window/text_link_accessible.h"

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

// Qt Quick's accessible item, which reads its item without asking whether it is still there:
// once the item is gone (the cache deletes this node then, but a reader may ask in between),
// it answers as nothing.
class ItemAccessible : public QAccessibleQuickItem {
 public:
  using QAccessibleQuickItem::QAccessibleQuickItem;
  ~ItemAccessible() override {
    // The cache deletes this node when its item goes; the text's link nodes go with it.
    for (const QAccessible::Id id : std::as_const(links_))
      QAccessible::deleteAccessibleInterface(id);
  }

  QWindow* window() const override { return item() ? QAccessibleQuickItem::window() : nullptr; }
  QString text(QAccessible::Text kind) const override {
    return item() ? QAccessibleQuickItem::text(kind) : QString();
  }
  QRect rect() const override { return item() ? QAccessibleQuickItem::rect() : QRect(); }
  QAccessibleInterface* parent() const override {
    return item() ? QAccessibleQuickItem::parent() : nullptr;
  }
  int childCount() const override { return item() ? QAccessibleQuickItem::childCount() : 0; }
  QAccessibleInterface* childAt(int x, int y) const override {
    return item() ? QAccessibleQuickItem::childAt(x, y) : nullptr;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return item() ? QAccessibleQuickItem::interface_cast(type) : nullptr;
  }

  // A text's links come first, as Qt Quick orders them, but as link nodes of this window's own
  // (text_link_accessible.h), kept for as long as this node.
  QAccessibleInterface* child(int index) const override {
    if (item() == nullptr) return nullptr;
    auto* text = qobject_cast<QQuickText*>(item());
    if (text == nullptr || index < 0 || index >= text_link_count(*text))
      return QAccessibleQuickItem::child(index);
    if (const auto known = links_.constFind(index); known != links_.constEnd())
      return QAccessible::accessibleInterface(*known);
    QAccessibleInterface* link = text_link_accessible(text, index);
    links_.insert(index, QAccessible::registerAccessibleInterface(link));
    return link;
  }
  int indexOfChild(const QAccessibleInterface* node) const override {
    if (item() == nullptr || node == nullptr) return -1;
    // Qt Quick would take every link node for one of its own kind.
    if (const_cast<QAccessibleInterface*>(node)->hyperlinkInterface() != nullptr) {
      for (auto link = links_.cbegin(); link != links_.cend(); ++link) {
        if (QAccessible::accessibleInterface(link.value()) == node) return link.key();
      }
      return -1;
    }
    return QAccessibleQuickItem::indexOfChild(node);
  }

  QAccessible::State state() const override {
    if (item() == nullptr) {
      QAccessible::State gone;
      gone.invalid = true;
      return gone;
    }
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

  // The ids of the link nodes made so far, by link.
  mutable QHash<int, QAccessible::Id> links_;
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
