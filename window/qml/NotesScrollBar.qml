import QtQuick
import QtQuick.Templates as T
import Kelvaro.Window

// A scroll bar of the release notes, 14 px thick, shown while there is anything to scroll.
// Under the pointer its track shows, its thumb grows from 2 to 6 px and its two arrows
// appear; an arrow click scrolls 10 px (the owner sets stepSize to match).
T.ScrollBar {
    id: root
    readonly property real length: vertical ? height : width
    // The pointer is over the track or one of the arrows.
    readonly property bool lit: hovered || pressed || decrease_arrow.containsMouse
                                || increase_arrow.containsMouse
    readonly property bool light_scheme: UiTheme.color_scheme >= 2
    property real thickness: lit ? 6 : 2
    Behavior on thickness {
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    visible: size < 1
    // In the tree only while it shows, as the notes' other nodes not beneath a layer.
    Accessible.role: Accessible.ScrollBar
    Accessible.ignored: !visible || WindowFocus.covers(-1)
    policy: T.ScrollBar.AlwaysOn
    hoverEnabled: true
    implicitWidth: 14
    implicitHeight: 14
    // The thumb travels between 16 px from either end, at least 16 px long, its outer edge
    // 4 px inside the bar's.
    minimumSize: Math.min(1, 16 / Math.max(1, length - 32))
    topPadding: vertical ? 16 : 14 - 4 - thickness
    bottomPadding: vertical ? 16 : 4
    leftPadding: vertical ? 14 - 4 - thickness : 16
    rightPadding: vertical ? 4 : 16

    background: Rectangle {
        radius: 7
        color: root.lit ? (root.light_scheme ? "#f0f0f0" : "#2c2c2c") : "transparent"
    }

    contentItem: Rectangle {
        objectName: root.objectName + "_thumb"
        radius: root.thickness / 2
        color: root.light_scheme ? "#73000000" : Style.hairline
    }

    // 4 px from the bar's ends, centred across it.
    NotesScrollArrow {
        id: decrease_arrow
        objectName: root.objectName + "_decrease"
        vertical: root.vertical
        towards_end: false
        x: root.vertical ? 3 : 4
        y: root.vertical ? 4 : 3
        opacity: root.lit ? 1 : 0
        onClicked: root.decrease()
    }

    NotesScrollArrow {
        id: increase_arrow
        objectName: root.objectName + "_increase"
        vertical: root.vertical
        towards_end: true
        x: root.vertical ? 3 : root.width - 4 - width
        y: root.vertical ? root.height - 4 - height : 3
        opacity: root.lit ? 1 : 0
        onClicked: root.increase()
    }
}
