#pragma once

// The links in a text item as assistive technology reads them: one node per link, after Qt
// Quick 6.4's own, which keeps a bare pointer to its text and is never taken out of the
// accessibility cache, so that a reader still holding one after its text went made the window
// read freed memory.

class QAccessibleInterface;
class QQuickText;

namespace kelvaro {

// A link node of the text's link `index`: a link named by its text, valued by its target and
// placed where the text draws it, whose parent is the text's node. It holds its text weakly:
// once the text is gone it is not valid and answers nothing. It has no object of its own (the
// text's object is its node's alone); whoever makes it registers it and deletes it when the
// text's node goes.
QAccessibleInterface* text_link_accessible(QQuickText* text, int index);

// The number of links in the text.
int text_link_count(QQuickText& text);

}  // namespace kelvaro
