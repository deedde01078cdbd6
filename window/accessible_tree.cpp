/*
 * Turns the tree of Qt Quick items into the tree that assistive technology walks, skipping items
 * without an accessible node. The searches down and up both rely on own_node, so they agree on
 * which items count. Clipping and screen position are worked out separately, from item geometry.
 */
#include "window/accessible_tree.h"

#include <QtQuick/private/qquickitem_p.h>
#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include "window/note_accessible.h"

namespace kelvaro {
namespace {

bool is_accessible(QQuickItem& item) {
  return QQuickItemPrivate::get(&item)->isAccessible;
}

// The node that stands for `item` itself, if any: its note, or its own.
QAccessibleInterface* own_node(QQuickItem& item) {
  if (AccessibleNote* note = note_of(item)) return QAccessible::queryAccessibleInterface(note);
  if (is_accessible(item)) return QAccessible::queryAccessibleInterface(&item);
  return nullptr;
}

void add_children(QQuickItem& item, QList<QAccessibleInterface*>& out) {
  for (QQuickItem* child : item.childItems()) {
    // The search stops at a node, whose own children are asked for separately; an item without one
    // is looked through, so its descendants move up to this level.
    if (QAccessibleInterface* node = own_node(*child)) {
      out.append(node);
    } else {
      add_children(*child, out);
    }
  }
}

}  // namespace

QList<QAccessibleInterface*> accessible_children(QQuickItem& item) {
  QList<QAccessibleInterface*> out;
  add_children(item, out);
  return out;
}

QAccessibleInterface* accessible_parent(QQuickItem& item) {
  QQuickWindow* window = item.window();
  if (window == nullptr) return nullptr;
  for (QQuickItem* p = item.parentItem(); p != nullptr; p = p->parentItem()) {
    // The content item stands for the window itself, so the answer is the window's node.
    if (p == window->contentItem()) break;
    if (QAccessibleInterface* node = own_node(*p)) return node;
  }
  return QAccessible::queryAccessibleInterface(window);
}

bool clipped_out(const QQuickItem& item, const QRectF& area) {
  if (area.isEmpty()) return false;
  for (const QQuickItem* p = item.parentItem(); p != nullptr; p = p->parentItem()) {
    // The area is in the item's own coordinates and is mapped into each clipping ancestor; lying
    // wholly outside one is enough.
    if (p->clip() && !item.mapRectToItem(p, area).intersects(p->boundingRect())) return true;
  }
  return false;
}

QRect screen_rect(const QQuickItem& item, const QRectF& area) {
  const QQuickWindow* window = item.window();
  if (window == nullptr) return {};
  const QPointF at = item.mapToScene(area.topLeft());
  return QRect(window->mapToGlobal(at.toPoint()), area.size().toSize());
}

}  // namespace kelvaro
