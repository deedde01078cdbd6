import QtQuick

// The busy indicator: a faint circle with a blue dot running round inside it, 18 degrees
// every 40 ms, for as long as the spinner exists.
Item {
    id: root
    property real diameter: 34
    property real angle: 0

    width: diameter
    height: diameter

    Rectangle {
        width: root.diameter
        height: root.diameter
        radius: root.diameter / 2
        color: "transparent"
        border.width: 3
        border.color: Style.border
    }

    Rectangle {
        readonly property real radians: root.angle * Math.PI / 180
        x: root.diameter / 2 - 3 + Math.cos(radians) * (root.diameter / 2 - 5)
        y: root.diameter / 2 - 3 + Math.sin(radians) * (root.diameter / 2 - 5)
        width: 6
        height: 6
        radius: 3
        color: Style.accent
    }

    Timer {
        interval: 40
        running: true
        repeat: true
        onTriggered: root.angle += 18
    }
}
