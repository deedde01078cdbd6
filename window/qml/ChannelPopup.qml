pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvaro.Window

// The channel list under the chooser: one row per UiState.channels entry, the current one
// (UiState.channel_index) marked. A row makes itself current, is reported, and the popup
// closes; a press outside closes it too.
Popup {
    id: root
    objectName: "ChannelPopup"
    property real chooser_width: 128
    signal chosen(int row)

    // Left-aligned with the chooser's box, 6 px below it.
    x: 0
    y: 32
    width: Math.max(chooser_width, 128)
    height: UiState.channels.length * 32 + 8
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // With the focus, Escape reaches it.
    focus: true
    background: Item {}

    contentItem: Item {
        BoxShadow {
            anchors.fill: parent
            radius: 7
            offset_y: 6
            blur: 22
        }

        Rectangle {
            anchors.fill: parent
            color: Style.panel
            border.width: 1
            border.color: Style.border
            radius: 7

            Repeater {
                model: UiState.channels
                delegate: ChannelPopupRow {
                    width: root.width - 8
                    current: index === UiState.channel_index
                    onClicked: {
                        UiState.channel_index = index
                        root.chosen(index)
                        root.close()
                    }
                }
            }
        }
    }
}
