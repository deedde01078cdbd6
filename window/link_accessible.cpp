#include "window/link_accessible.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QtQuick/private/qquicktext_p.h>
#include <QtQuick/private/qquicktext_p_p.h>
#include <QtQuick/private/qquicktextdocument_p.h>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextDocument>

#include "window/accessible_tree.h"

namespace kelvaro {

// The object a link's node stands on: a child of its text, which knows the link by its place
// among the text's links.
class LinkAnchor : public QObject {
  Q_OBJECT
 public:
  LinkAnchor(QQuickText& text, int index) : QObject(&text), index_(index) {}
  int index() const { return index_; }
  QQuickText* text_item() const { return qobject_cast<QQuickText*>(parent()); }

 private:
  const int index_;
};

namespace {

// The area of the characters [start, end) of a document, in its own coordinates: the union of
// the pieces of each line they take.
QRectF range_area(QTextDocument& doc, int start, int end) {
  QRectF area;
  for (QTextBlock block = doc.findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (layout == nullptr) continue;
    const QPointF origin = doc.documentLayout()->blockBoundingRect(block).topLeft();
    const int from = std::max(start - block.position(), 0);
    const int to = std::min(end - block.position(), block.length());
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const int line_from = std::max(from, line.textStart());
      const int line_to = std::min(to, line.textStart() + line.textLength());
      if (line_from >= line_to) continue;
      const qreal left = line.cursorToX(line_from);
      const qreal right = line.cursorToX(line_to);
      area |= QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height())
                  .translated(origin);
    }
  }
  return area;
}

struct TextLink {
  QString words;
  QRectF area;  // in the text item's coordinates
  QString target;
  int start = -1;  // the characters [start, end) of the text it takes
  int end = -1;
};

// The links of a document in its order, each with its words and their area in the
// document's coordinates; a link whose words change style is one link all the same.
std::vector<TextLink> document_links(QTextDocument& doc) {
  std::vector<TextLink> out;
  QString href;
  int start = 0;
  int end = 0;
  QString words;
  const auto close = [&] {
    if (!href.isEmpty()) out.push_back({words, range_area(doc, start, end), href, start, end});
    href.clear();
    words.clear();
  };
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      const QString target = format.isAnchor() ? format.anchorHref() : QString();
      if (target != href || fragment.position() != end) close();
      if (target.isEmpty()) continue;
      if (href.isEmpty()) start = fragment.position();
      href = target;
      words += fragment.text();
      end = fragment.position() + fragment.length();
    }
  }
  close();
  return out;
}

// The links of the text as it lays them out now.
std::vector<TextLink> text_links(QQuickText& text) {
  QQuickTextPrivate* d = QQuickTextPrivate::get(&text);
  if (!d->richText || !d->extra.isAllocated() || d->extra->doc == nullptr) {
    // Styled text: Qt Quick's own account of its links.
    std::vector<TextLink> out;
    for (const QQuickTextPrivate::LinkDesc& link : d->getLinks())
      out.push_back({link.m_anchor, QRectF(link.rect), link.m_anchorTarget, link.m_startIndex,
                     link.m_endIndex});
    return out;
  }
  // Rich text draws its document at the left of its laid-out area, below the top padding
  // and the room its vertical alignment leaves.
  const qreal room =
      text.height() - text.topPadding() - text.bottomPadding() - d->layedOutTextRect.height();
  const qreal shift = text.vAlign() == QQuickText::AlignBottom    ? room
                      : text.vAlign() == QQuickText::AlignVCenter ? room / 2
                                                                  : 0;
  std::vector<TextLink> out = document_links(*d->extra->doc);
  for (TextLink& link : out)
    link.area.translate(d->layedOutTextRect.x(), text.topPadding() + shift);
  return out;
}

std::optional<TextLink> link_at(QQuickText& text, int index) {
  std::vector<TextLink> links = text_links(text);
  if (index < 0 || index >= static_cast<int>(links.size())) return std::nullopt;
  return std::move(links[static_cast<std::size_t>(index)]);
}

// Answers for its link only while the link's object and its text live and the text still has
// that link; after that, empty values. Named by its words, valued by its target, as Qt Quick's
// own link nodes are.
class LinkAccessible : public QAccessibleObject, public QAccessibleHyperlinkInterface {
 public:
  explicit LinkAccessible(LinkAnchor* anchor) : QAccessibleObject(anchor) {}

  bool isValid() const override { return link().has_value(); }
  QWindow* window() const override {
    QQuickText* t = text_item();
    return t != nullptr ? t->window() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    QQuickText* t = text_item();
    return t != nullptr ? QAccessible::queryAccessibleInterface(t) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return anchor();
    if (kind == QAccessible::Value) return anchorTarget();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::Link; }

  QAccessible::State state() const override {
    QAccessible::State state;
    QQuickText* t = text_item();
    const auto found = link();
    if (t == nullptr || !found) {
      state.invalid = state.invisible = true;
      return state;
    }
    const QQuickWindow* w = t->window();
    if (w == nullptr || !w->isVisible() || !t->isVisible()) state.invisible = true;
    if (clipped_out(*t, found->area)) state.offscreen = state.invisible = true;
    return state;
  }
  QRect rect() const override {
    QQuickText* t = text_item();
    const auto found = link();
    return t != nullptr && found ? screen_rect(*t, found->area) : QRect();
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::HyperlinkInterface && link())
      return static_cast<QAccessibleHyperlinkInterface*>(this);
    return nullptr;
  }

  QString anchor() const override {
    const auto found = link();
    return found ? found->words : QString();
  }
  QString anchorTarget() const override {
    const auto found = link();
    return found ? found->target : QString();
  }
  int startIndex() const override {
    const auto found = link();
    return found ? found->start : -1;
  }
  int endIndex() const override {
    const auto found = link();
    return found ? found->end : -1;
  }

 private:
  LinkAnchor* anchor_object() const { return static_cast<LinkAnchor*>(object()); }
  QQuickText* text_item() const {
    const LinkAnchor* a = anchor_object();
    return a != nullptr ? a->text_item() : nullptr;
  }
  std::optional<TextLink> link() const {
    QQuickText* t = text_item();
    if (t == nullptr) return std::nullopt;
    return link_at(*t, anchor_object()->index());
  }
};

}  // namespace

QList<QAccessibleInterface*> link_nodes(QQuickText& text) {
  const int count = static_cast<int>(text_links(text).size());
  QList<LinkAnchor*> anchors =
      text.findChildren<LinkAnchor*>(QString(), Qt::FindDirectChildrenOnly);
  while (anchors.size() < count) anchors.append(new LinkAnchor(text, int(anchors.size())));
  // Links the text no longer has: their nodes go once nothing asks through them any more.
  while (anchors.size() > count) {
    LinkAnchor* gone = anchors.takeLast();
    gone->setParent(nullptr);
    gone->deleteLater();
  }
  QList<QAccessibleInterface*> out;
  for (LinkAnchor* anchor : anchors) {
    if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(anchor))
      out.append(node);
  }
  return out;
}

QAccessibleInterface* link_accessible(QObject* object) {
  auto* anchor = qobject_cast<LinkAnchor*>(object);
  return anchor != nullptr ? new LinkAccessible(anchor) : nullptr;
}

}  // namespace kelvaro

#include "link_accessible.moc"
