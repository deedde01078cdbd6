import QtQuick

// The header's large glyph line (exists while the header's icon is not empty). Assistive
// technology skips it: the title beside it says the same in words.
Text {
    font.pointSize: Style.px(40)
    horizontalAlignment: Text.AlignHCenter
    Accessible.ignored: true
}
