import QtQuick

// The small caption above a section, given already in capitals.
Text {
    font.pointSize: Style.px(10.5)
    font.weight: Font.DemiBold
    font.letterSpacing: 0.9
    color: Style.text_secondary
    horizontalAlignment: Text.AlignLeft
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: WindowFocus.covers(-1)
}
