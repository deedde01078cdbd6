pragma Singleton
import QtQuick

// What the window's controls need to know of the keyboard, one set per window: whether the
// focus ring shows (after a key, until the next pointer press), and the level of the open layer
// on top, which hides what lies beneath it from assistive technology.
QtObject {
    property bool ring_visible: false
    // -1 with no layer open; else the layer's place in the window's stack, from the bottom.
    property int top_level: -1

    // Sent by a control that takes its page's focus when it becomes enabled.
    signal page_control_enabled()

    // True while a layer above `level` (-1 for the title bar and the pages) is open.
    function covers(level) {
        return top_level > level
    }
}
