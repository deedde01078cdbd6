pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvaro.Window

// The base of the title bar's popups: a list of rows on a shadowed panel, the row current_row
// marked by its delegate. A press outside closes it. The popup gives its size, its rows (model
// and delegate) and the list's accessible name.
Popup {
    id: root
    property int current_row: 0
    property string list_name
    property alias model: rows.model
    property alias delegate: rows.delegate
    signal chosen(int row)

    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // With the focus, the keys reach it: the current row takes the focus on opening, Up and
    // Down (and Tab, which stays inside the list) move it, Return and Space choose, Escape
    // closes. On closing, the control that had the focus gets it back.
    focus: true
    background: Item {}
    property Item return_focus: null
    onAboutToShow: return_focus = panel.Window.activeFocusItem
    onOpened: focus_row(Math.max(0, Math.min(current_row, rows.count - 1)))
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
        Accessible.name: root.list_name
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
            }
        }
    }
}
