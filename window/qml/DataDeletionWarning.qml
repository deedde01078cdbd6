import QtQuick
import Kelvaro.Window

// The uninstall page's warning while "delete all data" is ticked.
Text {
    objectName: "DataDeletionWarning"
    text: qsTr("This deletes your login, license and settings — cannot be undone.")
    font.pointSize: Style.px(12)
    color: Style.danger_text
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
