import QtQuick

// A labelled tick box, 22 px high; the page gives its width. A click anywhere on it reports
// the flipped state through toggled; the page writes it back into UiState, to which it binds
// ticked (assigning ticked here would break that binding). Space, Return and Enter flip it as
// a click does; to assistive technology it is a check box named by its caption, with its state.
KeyControl {
    id: root
    property string text
    property bool ticked: false
    signal toggled(bool ticked)

    implicitHeight: 22
    height: 22
    onClicked: root.toggled(!root.ticked)

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: ticked
    Accessible.onToggleAction: root.press()

    Item {
        id: box_group
        width: 18
        height: 22

        Rectangle {
            id: box
            y: 2
            width: 18
            height: 18
            radius: 5
            border.width: 1
            border.color: root.ticked ? Style.accent : Style.border
            color: root.ticked ? Style.accent : Style.surface
            Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.Linear } }

            FocusMark {
                corner: 5
                visible: root.activeFocus && WindowFocus.ring_visible
            }

            Text {
                x: (18 - width) / 2
                y: (18 - height) / 2
                visible: root.ticked
                text: "✓"
                font.pointSize: Style.px(12)
                font.weight: Font.Bold
                color: Style.white
            }
        }
    }

    Text {
        x: 27
        width: root.width - 27
        height: 22
        text: root.text
        // A caption may hold a folder path: never markup.
        textFormat: Text.PlainText
        font.pointSize: Style.px(13)
        color: Style.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
