import QtQuick

// The keyboard focus of a control: a 2 px ring `outset` px outside it (inside it for a
// negative outset, where the control meets the window's edge), shown while it has the focus
// and the window shows its ring (after a key, not after a pointer press).
Rectangle {
    property real corner: 7
    property real outset: 3

    anchors.fill: parent
    anchors.margins: -outset
    radius: Math.max(0, corner + outset)
    color: "transparent"
    border.width: 2
    border.color: Style.link
    visible: parent.activeFocus && WindowFocus.ring_visible
}
