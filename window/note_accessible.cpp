/*
 * Presents a release note's row to assistive technology as a single list item. AccessibleNote is a
 * child object of the row and holds the name, description, focus and ignored flag; NoteAccessible
 * reads them on demand and takes geometry, visibility and children from the row. Nothing is cached
 * in the node, so each answer reflects the present state, and a vanished note or row leads to
 * empty values.
 */
#include "window/note_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

#include "window/accessible_tree.h"

namespace kelvaro {
namespace {

// Answers for its note only while the note and its row live; after that, empty values.
class NoteAccessible : public ListedChildren<QAccessibleObject> {
 public:
  explicit NoteAccessible(AccessibleNote* note) : ListedChildren(note) {}

  bool isValid() const override { return row() != nullptr; }
  QWindow* window() const override {
    QQuickItem* r = row();
    return r != nullptr ? r->window() : nullptr;
  }

  QAccessibleInterface* parent() const override {
    QQuickItem* r = row();
    return r != nullptr ? accessible_parent(*r) : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Child rectangles are in screen coordinates, as x and y are. The first match in child order
    // wins, and a point on the row outside its children gives null.
    for (QAccessibleInterface* child : children()) {
      if (child->rect().contains(x, y)) return child;
    }
    return nullptr;
  }

  QString text(QAccessible::Text kind) const override {
    const AccessibleNote* n = note();
    if (n == nullptr) return {};
    if (kind == QAccessible::Name) return n->name();
    if (kind == QAccessible::Description) return n->description();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::ListItem; }

  QAccessible::State state() const override {
    QAccessible::State state;
    QQuickItem* r = row();
    if (r == nullptr) {
      state.invisible = true;
      return state;
    }
    const QQuickWindow* w = r->window();
    if (w == nullptr || !w->isVisible() || !r->isVisible()) state.invisible = true;
    // Tests the whole row, so a row that is partly scrolled into view still counts as showing.
    if (clipped_out(*r, r->boundingRect())) state.offscreen = state.invisible = true;
    state.focusable = true;
    // note() cannot be null here, because row() was reached through it.
    state.focused = note()->focused();
    return state;
  }
  QRect rect() const override {
    QQuickItem* r = row();
    return r != nullptr ? screen_rect(*r, r->boundingRect()) : QRect();
  }

 private:
  // The cast holds because the constructor accepts only an AccessibleNote. object() turns null
  // once the note is destroyed, which row() and text() check for.
  AccessibleNote* note() const { return static_cast<AccessibleNote*>(object()); }
  QQuickItem* row() const {
    const AccessibleNote* n = note();
    return n != nullptr ? n->row() : nullptr;
  }
  QList<QAccessibleInterface*> children() const override {
    QQuickItem* r = row();
    return r != nullptr ? accessible_children(*r) : QList<QAccessibleInterface*>();
  }
};

}  // namespace

// The row is whatever item the note is parented to; a parent that is not a QQuickItem gives null,
// and the node then counts as invalid.
QQuickItem* AccessibleNote::row() const {
  return qobject_cast<QQuickItem*>(parent());
}

void AccessibleNote::set_name(const QString& name) {
  // Setting an equal value emits nothing, so bindings on the property are not evaluated again
  // without need.
  if (name_ == name) return;
  name_ = name;
  emit name_changed();
}

void AccessibleNote::set_description(const QString& description) {
  if (description_ == description) return;
  description_ = description;
  emit description_changed();
}

void AccessibleNote::set_focused(bool focused) {
  if (focused_ == focused) return;
  // Stored before the event goes out, so a reader that asks for state() in response already finds
  // the note focused.
  focused_ = focused;
  emit focused_changed();
  // The reader follows the note that becomes current; it learns of the one left when the
  // next node takes the focus.
  if (focused && row() != nullptr && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

void AccessibleNote::set_ignored(bool ignored) {
  if (ignored_ == ignored) return;
  ignored_ = ignored;
  emit ignored_changed();
}

// Looks at direct children only, so a note deeper down is not taken for this item's own. An
// ignored note counts as none.
AccessibleNote* note_of(const QQuickItem& item) {
  auto* note = item.findChild<AccessibleNote*>(QString(), Qt::FindDirectChildrenOnly);
  return note != nullptr && !note->ignored() ? note : nullptr;
}

// Creates a new node on each call; the window's accessibility factory passes it on to Qt, whose
// cache then owns it.
QAccessibleInterface* note_accessible(AccessibleNote* note) {
  return new NoteAccessible(note);
}

}  // namespace kelvaro
