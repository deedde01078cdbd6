import QtQuick
import Kelvaro.Window

// One row of a title-bar popup: a check mark on the current entry, the entry's name. Return,
// Enter or Space choose it as a click does; to assistive technology it is a list item named by
// the name, selected while current. The popup gives its height, its name prefix and how the
// name is shown.
KeyControl {
    id: root
    required property int index
    required property string modelData
    property bool current: false
    property string name_prefix
    property real row_height: 32
    property int name_format: Text.PlainText
    property int name_elide: Text.ElideRight

    objectName: name_prefix + index
    x: 4
    y: 4 + row_height * index
    height: row_height
    radius: 5
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData
    Accessible.selectable: true
    Accessible.selected: current

    color: touch.containsMouse ? Style.hover_wash : current ? Style.current_row : Style.transparent

    Text {
        x: 10
        width: 12
        height: root.row_height
        text: root.current ? "✓" : ""
        font.pointSize: Style.px(12)
        color: Style.link
        verticalAlignment: Text.AlignVCenter
    }

    Text {
        x: 30
        width: root.width - 40
        height: root.row_height
        text: root.modelData
        textFormat: root.name_format
        font.pointSize: Style.px(13)
        color: Style.text
        verticalAlignment: Text.AlignVCenter
        elide: root.name_elide
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    // On the row's own edge: the rows touch each other.
    FocusMark {
        corner: root.radius
        outset: 0
    }
}
