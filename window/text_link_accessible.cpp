/*
 * Builds the accessibility nodes for the links in a Qt Quick text, each one a pair of a weak
 * pointer to the text and an index. Nothing about the link itself is stored: name, target, place
 * and positions are looked up afresh through link() on each question, so the answers follow the
 * current layout. When that lookup finds nothing, the node reports itself invalid and gives empty
 * values.
 */
#include "window/text_link_accessible.h"

#include <optional>

#include <QtQuick/private/qquicktext_p.h>
#include <QtQuick/private/qquicktext_p_p.h>
#include <QAccessible>
#include <QPointer>
#include <QQuickWindow>

namespace kelvaro {
namespace {

using LinkDesc = QQuickTextPrivate::LinkDesc;

// Where the item's top left corner lies on the screen; the origin while it shows nowhere.
QPoint screen_origin(const QQuickItem& item) {
  const QQuickWindow* window = item.window();
  // isVisible() also covers hidden ancestors, but opacity() is the item's own, so a faded parent
  // is not noticed here.
  if (window == nullptr || !item.isVisible() || qFuzzyIsNull(item.opacity())) return {};
  return window->mapToGlobal(item.mapToScene(QPointF(0, 0)).toPoint());
}

class TextLinkAccessible : public QAccessibleInterface, public QAccessibleHyperlinkInterface {
 public:
  TextLinkAccessible(QQuickText* text, int index) : text_(text), index_(index) {}

  // Answers for both base interfaces, which each declare isValid().
  bool isValid() const override { return link().has_value(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return text_ ? text_->window() : nullptr; }

  QAccessibleInterface* parent() const override {
    return text_ ? QAccessible::queryAccessibleInterface(text_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  // Named by its text, valued by its target.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return anchor();
    if (kind == QAccessible::Value) return anchorTarget();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto found = link();
    // A found link proves text_ is not null, so it can be dereferenced. A link at (5, 0) in an
    // unscaled text whose corner is at (110, 220) on the screen lands at (115, 220).
    return found ? found->rect.translated(screen_origin(*text_)) : QRect();
  }
  QAccessible::Role role() const override { return QAccessible::Link; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!link()) {
      state.invalid = true;
      return state;
    }
    state.selectable = state.focusable = state.selectableText = true;
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: the second base lies at another address than this, and the caller gets
    // only a void pointer.
    if (type == QAccessible::HyperlinkInterface)
      return static_cast<QAccessibleHyperlinkInterface*>(this);
    return nullptr;
  }

  QString anchor() const override {
    const auto found = link();
    return found ? found->m_anchor : QString();
  }
  QString anchorTarget() const override {
    const auto found = link();
    return found ? found->m_anchorTarget : QString();
  }
  int startIndex() const override {
    const auto found = link();
    return found ? found->m_startIndex : -1;
  }
  int endIndex() const override {
    const auto found = link();
    return found ? found->m_endIndex : -1;
  }

 private:
  // The link as the text lays it out now; none once the text or the link is gone.
  std::optional<LinkDesc> link() const {
    if (text_ == nullptr) return std::nullopt;
    const QList<LinkDesc> links = QQuickTextPrivate::get(text_.data())->getLinks();
    // The list may have shrunk since the node was made. After a change of text the same index
    // names whatever link now stands there.
    if (index_ < 0 || index_ >= links.size()) return std::nullopt;
    return links.at(index_);
  }

  QPointer<QQuickText> text_;
  const int index_;
};

}  // namespace

QAccessibleInterface* text_link_accessible(QQuickText* text, int index) {
  return new TextLinkAccessible(text, index);
}

int text_link_count(QQuickText& text) {
  return static_cast<int>(QQuickTextPrivate::get(&text)->getLinks().size());
}

}  // namespace kelvaro
