import QtQuick

// A button of the title bar: transparent until the pointer is over it, then hover_color,
// fading over 120 ms. Its icon is a child; the title bar names it for assistive technology by
// what it does. The focus ring stands ring_outset px outside it (inside it at the window's
// edge, where the bar would cut it).
KeyControl {
    id: root
    property color hover_color: Style.hover_wash
    property real ring_outset: 3
    readonly property bool hovered: touch.containsMouse

    // Fading from the hover colour's own transparent form keeps the fade free of grey.
    color: hovered ? hover_color : Qt.rgba(hover_color.r, hover_color.g, hover_color.b, 0)
    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }

    MouseArea {
        id: touch
        objectName: root.objectName === "" ? "" : root.objectName + "_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    FocusMark {
        corner: root.radius
        outset: root.ring_outset
    }
}
