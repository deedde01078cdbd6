#pragma once

// The shape of the window's tree as assistive technology walks it below Qt Quick's own nodes:
// a release note's row is one node of its own (note_accessible.h) that holds the row's texts,
// and a text's links are nodes below the text (link_accessible.h).

#include <QAccessibleInterface>
#include <QList>
#include <QRectF>

class QQuickItem;

namespace kelvaro {

// The nodes directly below `item`, in the order of its children: each accessible item, a note
// in place of a row that carries one, and what lies below the other items.
QList<QAccessibleInterface*> accessible_children(QQuickItem& item);

// The node that holds `item`: the nearest ancestor that is accessible or carries a note, else
// the window's node; null once the item has no window.
QAccessibleInterface* accessible_parent(QQuickItem& item);

// True when a clipping ancestor of `item` shows none of `area` (in the item's coordinates).
bool clipped_out(const QQuickItem& item, const QRectF& area);

// The area (in the item's coordinates) on the screen, as assistive technology measures it.
QRect screen_rect(const QQuickItem& item, const QRectF& area);

// A node whose children are the list its `children()` gives: answers the count, the child at
// an index and the index of a child from it.
template <class Base>
class ListedChildren : public Base {
 public:
  using Base::Base;

  int childCount() const override { return static_cast<int>(children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> all = children();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return static_cast<int>(children().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 protected:
  virtual QList<QAccessibleInterface*> children() const = 0;
};

}  // namespace kelvaro
