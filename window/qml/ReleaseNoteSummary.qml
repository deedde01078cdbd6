import QtQuick
import Kelvaro.Window

// A release-note row's summary line, wrapped to the row.
Text {
    objectName: "ReleaseNoteSummary"
    font.pointSize: Style.px(12.5)
    color: Style.text
    // Texts from the feed and the controller: never markup, which could load pictures.
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
