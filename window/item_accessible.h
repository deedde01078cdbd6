#pragma once

// What assistive technology reads of the window's items beyond what Qt Quick 6.4 tells it:
// that 6.4 reports every item as enabled, every static text as focusable, an item clipped out
// of its view as showing, and a scroll bar's value as 0 of 0, and that it keeps a text's link
// nodes after their text is gone.

namespace kelvaro {

// Every accessible item reports itself disabled while it is not enabled, static text is
// focusable only when it is a Tab stop, an item wholly outside the area a clipping ancestor
// shows is offscreen (neither visible nor showing), and a scroll bar's value is its position
// in per cent of the content, up to the per cent it cannot show. A text's links are nodes of
// the window's own (text_link_accessible.h), deleted with the text's node. The progress bar
// gets its value interface (progress_accessible.h). Every node answers as nothing once its item
// is gone. Once per process; later calls do nothing.
void install_item_accessibility();

}  // namespace kelvaro
