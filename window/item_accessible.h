#pragma once

// What assistive technology reads of the window's items beyond what Qt Quick 6.4 tells it:
// that 6.4 reports every item as enabled, every static text as focusable and without words
// for a reader's review, an item clipped out of its view as showing, and a scroll bar's value
// as 0 of 0, and that it keeps a text's link nodes after their text is gone.

namespace kelvaro {

// Every accessible item reports itself disabled while it is not enabled, static text is
// focusable only when it is a Tab stop and gives its words as its text, an item wholly outside
// the area a clipping ancestor shows is offscreen (neither visible nor showing), and a scroll
// bar's value is its position in per cent of the content, up to the per cent it cannot show.
// A release note is one node (note_accessible.h), a text's links are nodes of the window's own
// that go with the text (link_accessible.h), and the progress bar gets its value interface
// (progress_accessible.h). Every node answers as nothing once its item is gone. Once per
// process; later calls do nothing.
void install_item_accessibility();

}  // namespace kelvaro
