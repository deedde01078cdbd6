import QtQuick
import Kelvaro.Window

// The hint above the update page's folder row (started by hand only).
Text {
    objectName: "InstallFolderHint"
    text: qsTr("Empty folder — full download; a folder with Kelvaro — update only.")
    font.pointSize: Style.px(11)
    color: Style.text_secondary
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
