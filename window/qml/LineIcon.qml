import QtQuick
import QtQuick.Shapes

// A stroked line icon: SVG path data in a 24 x 24 view box, scaled to the item. The stroke
// width is in pixels of the item, whatever its size.
Item {
    id: root
    property string commands
    property color color: Style.text_secondary
    property real stroke_width: 1.6

    implicitWidth: 15
    implicitHeight: 15

    Shape {
        width: 24
        height: 24
        scale: root.width / 24
        transformOrigin: Item.TopLeft
        antialiasing: true
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.stroke_width * 24 / Math.max(root.width, 1)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.commands }
        }
    }
}
