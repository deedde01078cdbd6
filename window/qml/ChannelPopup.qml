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
    // With the focus, the keys reach it: the current row takes the focus on opening, Up and
    // Down (and Tab, which stays inside the list) move it, Return and Space choose, Escape
    // closes. On closing, the control that had the focus gets it back.
    focus: true
    background: Item {}
    property Item return_focus: null
    onAboutToShow: return_focus = panel.Window.activeFocusItem
    onOpened: focus_row(Math.max(0, Math.min(UiState.channel_index, rows.count - 1)))
    onClosed: {
        const target = return_focus
        return_focus = null
        if (target !== null && target.visible) target.forceActiveFocus()
    }

    function focus_row(row) {
        const item = rows.itemAt(row)
        if (item !== null) item.forceActiveFocus()
    }
    // Up and Down from the focused row, stopping at the ends.
    function move_focus(step) {
        for (let i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).activeFocus) {
                focus_row(Math.max(0, Math.min(i + step, rows.count - 1)))
                return
            }
        }
        focus_row(0)
    }

    // The popup's content, not its contentItem: a deferred contentItem could not hold ids.
    Item {
        id: panel
        anchors.fill: parent
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Channel")
        Keys.onUpPressed: root.move_focus(-1)
        Keys.onDownPressed: root.move_focus(1)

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
                id: rows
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
