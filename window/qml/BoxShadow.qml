import QtQuick
import Kelvaro.Window

// A drop shadow under a rounded rectangle of this item's size: the item sits where the
// rectangle does and the blur spills over its edges.
Item {
    id: root
    property color color: Style.shadow
    property real radius: 0
    property real offset_x: 0
    property real offset_y: 0
    property real blur: 0

    ShadowPainter {
        readonly property real spill: root.blur + Math.max(Math.abs(root.offset_x), Math.abs(root.offset_y))
        x: -spill
        y: -spill
        width: root.width + 2 * spill
        height: root.height + 2 * spill
        margin: spill
        color: root.color
        radius: root.radius
        offset_x: root.offset_x
        offset_y: root.offset_y
        blur: root.blur
    }
}
