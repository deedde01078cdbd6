import QtQuick

// The header's subtitle line (exists while the header's subtitle is not empty).
Text {
    font.pointSize: Style.px(13)
    color: Style.text_secondary
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
