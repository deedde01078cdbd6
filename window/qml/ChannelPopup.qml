pragma ComponentBehavior: Bound
import QtQuick
import Kelvaro.Window

// The channel list under the chooser: one row per UiState.channels entry, the current one
// (UiState.channel_index) marked. A row makes itself current, is reported, and the popup
// closes.
RowListPopup {
    id: root
    objectName: "ChannelPopup"
    property real chooser_width: 128

    // Left-aligned with the chooser's box, 6 px below it.
    x: 0
    y: 32
    width: Math.max(chooser_width, 128)
    height: UiState.channels.length * 32 + 8
    current_row: UiState.channel_index
    list_name: qsTr("Channel")

    model: UiState.channels
    delegate: PopupRow {
        name_prefix: "ChannelPopupRow_"
        width: root.width - 8
        current: index === UiState.channel_index
        onClicked: {
            UiState.channel_index = index
            root.chosen(index)
            root.close()
        }
    }
}
