#pragma once

// The progress bar as assistive technology reads it: Qt Quick 6.4 gives an item of the
// progress-bar role no value interface, so a reader could not tell how far a download is.

namespace kelvaro {

// Makes every item named "ProgressBar" a progress bar with a value interface that reads the
// item's value, minimumValue and maximumValue, named and described by its Accessible
// properties. Qt sends its value changes (the attached Accessible object watches valueChanged).
// Once per process; later calls do nothing.
void install_progress_bar_accessibility();

}  // namespace kelvaro
