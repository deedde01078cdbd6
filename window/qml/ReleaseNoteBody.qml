import QtQuick
import Kelvaro.Window

// A release-note row's notes: the controller's HTML as rich text (links coloured in the HTML
// itself, since rich text ignores linkColor), or the notes unstyled when the converter refused
// them. No handler follows a link. To assistive technology it is static text that holds the
// notes' words (paragraphs, list items, code and links, in order).
Text {
    objectName: "ReleaseNoteBody"
    property string spoken_text
    Accessible.role: Accessible.StaticText
    Accessible.name: spoken_text
    Accessible.ignored: WindowFocus.covers(-1)
    font.pointSize: Style.px(12)
    color: Style.text_secondary
    linkColor: Style.link
    wrapMode: Text.Wrap
}
