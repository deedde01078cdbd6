import QtQuick
import Kelvaro.Window

// A release-note row's summary line, wrapped to the row.
Text {
    objectName: "ReleaseNoteSummary"
    font.pointSize: Style.px(12.5)
    color: Style.text
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
