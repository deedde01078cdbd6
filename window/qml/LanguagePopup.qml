pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvaro.Window

// The language list under the title bar's language switch: one row per language name, the
// current language (UiState.language_index) marked. A chosen row is reported, then the popup
// closes; a press outside closes it too.
Popup {
    id: root
    objectName: "LanguagePopup"
    property list<string> names
    signal chosen(int row)

    // Right edge on the switch's right edge, 6 px below it.
    x: -118
    y: 34
    width: 150
    height: names.length * 34 + 8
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
                model: root.names
                delegate: LanguagePopupRow {
                    current: index === UiState.language_index
                    onClicked: {
                        root.chosen(index)
                        root.close()
                    }
                }
            }
        }
    }
}
