#pragma once

// The links of a text (a release note's body) as assistive technology meets them: one node
// each below the text's node, named by the link's words, where the text shows them, and, like
// every other node, offscreen while the view they lie in has them scrolled out. Qt Quick 6.4's
// own link nodes report every link as showing, place it apart from its words, and outlive
// their text.

#include <QList>

class QAccessibleInterface;
class QObject;
class QQuickText;

namespace kelvaro {

// The nodes of the text's links, in the order of the text. Each stands on a small object of
// the text's own, made at the first question, so that it goes with the text.
QList<QAccessibleInterface*> link_nodes(QQuickText& text);

// The node of a link's object, for the window's accessibility factory; null for any other
// object.
QAccessibleInterface* link_accessible(QObject* object);

}  // namespace kelvaro
