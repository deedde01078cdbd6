import QtQuick
import QtQuick.Shapes
import Kelvaro.Window

// The pill in the title bar that names the current channel and opens the channel list. At
// least 88 px wide; the name takes what the icon, the marker and the paddings leave.
Item {
    id: root
    objectName: "ChannelChooser"
    // channels[channel_index], or nothing when the index is outside the list.
    readonly property string shown_name: UiState.channel_index >= 0
                                         && UiState.channel_index < UiState.channels.length
                                         ? UiState.channels[UiState.channel_index] : ""

    // The list is closed by Escape like every popup.
    readonly property bool popup_open: popup.opened
    function close_popup() { popup.close() }

    implicitWidth: Math.max(88, 11 + 12 + 6 + name.implicitWidth + 6 + 8 + 9)
    width: implicitWidth
    height: 40
    // A change of channel starts a check: not while a job runs.
    enabled: !UiState.busy
    opacity: enabled ? 1.0 : 0.45

    // Tab reaches it and Return, Enter or Space open the list as a click does; to assistive
    // technology it is a combo box named "Channel" that describes itself by the shown name.
    KeyControl {
        id: box
        objectName: "channel_box"
        Accessible.role: Accessible.ComboBox
        Accessible.name: qsTr("Channel")
        Accessible.description: root.shown_name
        onClicked: popup.open()
        y: 7
        width: root.width
        height: 26
        radius: 13
        border.width: 1
        border.color: Style.border
        color: touch.containsMouse ? Style.current_row : Style.surface
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }

        LineIcon {
            x: 11
            y: 7
            width: 12
            height: 12
            commands: "M6 3v12 M18 6 a3 3 0 1 0 0 6 a3 3 0 1 0 0 -6 M6 18 a3 3 0 1 0 0 6 a3 3 0 1 0 0 -6 M18 9 a9 9 0 0 1 -9 9"
            color: Style.text_secondary
        }

        Text {
            id: name
            objectName: "channel_name"
            x: 29
            width: root.width - 52
            height: 26
            text: root.shown_name
            textFormat: Text.PlainText
            font.pointSize: Style.px(12)
            color: Style.text
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: WindowFocus.covers(-1)
        }

        // The open marker: a downward triangle.
        Shape {
            x: root.width - 17
            y: 10.5
            width: 8
            height: 5
            antialiasing: true
            ShapePath {
                fillColor: Style.text_secondary
                strokeColor: "transparent"
                strokeWidth: 0
                startX: 0
                startY: 0
                PathLine { x: 8; y: 0 }
                PathLine { x: 4; y: 5 }
                PathLine { x: 0; y: 0 }
            }
        }

        MouseArea {
            id: touch
            objectName: "channel_touch"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: box.clicked()
        }

        FocusMark {
            corner: box.radius
        }

        // Dies with the chooser, and closes on a choice or a press outside it.
        ChannelPopup {
            id: popup
            chooser_width: root.width
            onChosen: (row) => {
                if (!UiState.busy) UiActions.choose_channel(row)
            }
        }
    }
}
