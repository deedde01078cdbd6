import QtQuick

// The keyboard focus of a control: a ring 3 px outside it, shown while it has the focus.
Rectangle {
    property real corner: 7

    anchors.fill: parent
    anchors.margins: -3
    radius: corner + 3
    color: "transparent"
    border.width: 2
    border.color: Style.link
    visible: parent.activeFocus
}
