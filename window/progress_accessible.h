#pragma once

// The progress bar as assistive technology reads it: Qt Quick 6.4 gives an item of the
// progress-bar role no value interface, so a reader could not tell how far a download is.

class QAccessibleInterface;
class QQuickItem;

namespace kelvaro {

// The item as a progress bar with a value interface that reads the item's value, minimumValue
// and maximumValue, named and described by its Accessible properties. Qt sends its value
// changes (the attached Accessible object watches valueChanged).
QAccessibleInterface* progress_bar_accessible(QQuickItem* item);

}  // namespace kelvaro
