import QtQuick
import Kelvaro.Window

// Stands in the notes list while there are no rows.
Text {
    objectName: "NoChangelogLabel"
    text: qsTr("No changelog available.")
    font.pointSize: Style.px(12)
    color: Style.text_secondary
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
