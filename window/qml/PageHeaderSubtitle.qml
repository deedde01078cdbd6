import QtQuick

// The header's subtitle line (exists while the header's subtitle is not empty).
Text {
    font.pointSize: Style.px(13)
    color: Style.text_secondary
    horizontalAlignment: Text.AlignHCenter
    // Words too long for a line (a folder path) break anywhere; a subtitle of any length keeps
    // the page within the window.
    // Texts from the feed and the controller: never markup, which could load pictures.
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    maximumLineCount: 5
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
