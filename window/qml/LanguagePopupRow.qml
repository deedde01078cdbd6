import QtQuick

// One row of the language popup: a check mark on the current language, the language's name.
// Return, Enter or Space choose it as a click does; to assistive technology it is a list item
// named by the name, selected while current.
KeyControl {
    id: root
    required property int index
    required property string modelData
    property bool current: false

    objectName: "LanguagePopupRow_" + index
    x: 4
    y: 4 + 34 * index
    width: 142
    height: 34
    radius: 5
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData
    Accessible.selectable: true
    Accessible.selected: current

    color: touch.containsMouse ? Style.hover_wash : current ? Style.current_row : Style.transparent

    Text {
        x: 10
        width: 12
        height: 34
        text: root.current ? "✓" : ""
        font.pointSize: Style.px(12)
        color: Style.link
        verticalAlignment: Text.AlignVCenter
    }

    Text {
        x: 30
        width: 102
        height: 34
        text: root.modelData
        font.pointSize: Style.px(13)
        color: Style.text
        verticalAlignment: Text.AlignVCenter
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
