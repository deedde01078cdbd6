import QtQuick
import QtQuick.Shapes
import Kelvaro.Window

// One arrow button of a notes scroll bar: a small triangle pointing its way, bright while the
// pointer is over it and it is not pressed; the bar places it and shows it.
MouseArea {
    id: root
    property bool vertical: true
    property bool towards_end: false
    readonly property bool light_scheme: UiTheme.color_scheme >= 2
    // The triangle spans the button (6 px instead of 8 while pressed), kept centred.
    property real span: pressed ? 6 : 8
    Behavior on span {
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    property color tint: containsMouse && !pressed ? (light_scheme ? "#99000000" : "#c9ffffff")
                                                   : (light_scheme ? "#73000000" : "#14ffffff")
    Behavior on tint { ColorAnimation { duration: 150; easing.type: Easing.Linear } }

    width: vertical ? 8 : 6
    height: vertical ? 6 : 8
    hoverEnabled: true

    Shape {
        // Drawn pointing up in an 8 x 6 box, then turned to point its way.
        width: 8
        height: 6
        anchors.centerIn: parent
        scale: root.span / 8
        rotation: root.vertical ? (root.towards_end ? 180 : 0) : (root.towards_end ? 90 : 270)
        antialiasing: true
        ShapePath {
            fillColor: root.tint
            strokeColor: root.tint
            strokeWidth: 1
            joinStyle: ShapePath.RoundJoin
            startX: 4
            startY: 0.5
            PathLine { x: 7.5; y: 5.5 }
            PathLine { x: 0.5; y: 5.5 }
            PathLine { x: 4; y: 0.5 }
        }
    }
}
