pragma ComponentBehavior: Bound
import QtQuick
import Kelvaro.Window

// The language list under the title bar's language switch: one row per language name, the
// current language (UiState.language_index) marked. A chosen row is reported, then the popup
// closes.
RowListPopup {
    id: root
    objectName: "LanguagePopup"
    property list<string> names

    // Right edge on the switch's right edge, 6 px below it.
    x: -118
    y: 34
    width: 150
    height: names.length * 34 + 8
    current_row: UiState.language_index
    list_name: qsTr("Language")

    model: root.names
    // The names are the window's own, fixed texts, shown whole.
    delegate: PopupRow {
        name_prefix: "LanguagePopupRow_"
        width: 142
        row_height: 34
        name_format: Text.AutoText
        name_elide: Text.ElideNone
        current: index === UiState.language_index
        onClicked: {
            root.chosen(index)
            root.close()
        }
    }
}
