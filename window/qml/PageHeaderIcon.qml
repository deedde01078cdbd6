import QtQuick

// The header's large glyph line (exists while the header's icon is not empty).
Text {
    font.pointSize: Style.px(40)
    horizontalAlignment: Text.AlignHCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
