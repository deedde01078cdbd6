#include "window/item_accessible.h"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <QtQuick/private/qquicktext_p.h>
#include <QAccessible>
#include <QQuickItem>

#include "window/accessible_tree.h"
#include "window/link_accessible.h"
#include "window/note_accessible.h"
#include "window/progress_accessible.h"

namespace kelvaro {
namespace {

// Qt Quick's accessible item, which reads its item without asking whether it is still there:
// once the item is gone (the cache deletes this node then, but a reader may ask in between),
// it answers as nothing.
class ItemAccessible : public ListedChildren<QAccessibleQuickItem> {
 public:
  using ListedChildren::ListedChildren;

  QWindow* window() const override { return item() ? QAccessibleQuickItem::window() : nullptr; }
  QRect rect() const override { return item() ? QAccessibleQuickItem::rect() : QRect(); }
  QAccessibleInterface* childAt(int x, int y) const override {
    return item() ? QAccessibleQuickItem::childAt(x, y) : nullptr;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return item() ? QAccessibleQuickItem::interface_cast(type) : nullptr;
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
    if (clipped_out(*item(), item()->boundingRect())) state.offscreen = state.invisible = true;
    return state;
  }

  // The tree above, with the notes in it (below: children()).
  QAccessibleInterface* parent() const override {
    return item() != nullptr ? accessible_parent(*item()) : nullptr;
  }

  using QAccessibleQuickItem::text;
  // A static text's text is what it says, its name, so that a reader's review reads it.
  QString text(QAccessible::Text kind) const override {
    if (item() == nullptr) return {};
    if (kind == QAccessible::Value && role() == QAccessible::StaticText)
      return QAccessibleQuickItem::text(QAccessible::Name);
    return QAccessibleQuickItem::text(kind);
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
  // The tree below, with the notes and the links of texts in it; a text's links come first,
  // as Qt Quick puts them.
  QList<QAccessibleInterface*> children() const override {
    QList<QAccessibleInterface*> out;
    if (item() == nullptr) return out;
    if (auto* text = qobject_cast<QQuickText*>(item())) out = link_nodes(*text);
    out += accessible_children(*item());
    return out;
  }
  static double per_cent(const QVariant& fraction) { return fraction.toDouble() * 100.0; }
};

QAccessibleInterface* item_factory(const QString& class_name, QObject* object) {
  // Asked once per class of the object's chain: answer for the most derived one only.
  if (object == nullptr || class_name != QLatin1String(object->metaObject()->className()))
    return nullptr;
  if (auto* note = qobject_cast<AccessibleNote*>(object)) return note_accessible(note);
  if (QAccessibleInterface* link = link_accessible(object)) return link;
  auto* item = qobject_cast<QQuickItem*>(object);
  // Only for the items Qt Quick would answer for.
  if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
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
