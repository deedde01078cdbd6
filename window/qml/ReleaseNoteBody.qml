import QtQuick
import Kelvaro.Window

// A release-note row's notes: the controller's HTML as rich text (links coloured in the HTML
// itself, since rich text ignores linkColor), or the notes unstyled when the converter refused
// them. No handler follows a link.
Text {
    objectName: "ReleaseNoteBody"
    font.pointSize: Style.px(12)
    color: Style.text_secondary
    linkColor: Style.link
    wrapMode: Text.Wrap
}
