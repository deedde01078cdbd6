import QtQuick

// A dialog of the window: a title, a wrapped message and a row of buttons packed against the
// card's right edge, 12 px apart, on an overlay layer.
OverlayLayer {
    id: root
    property string title
    property string message
    property alias buttons: button_row.data

    content_height: title_text.height + 12 + message_text.height + 12 + 34
    accessible_name: title
    accessible_description: message

    Text {
        id: title_text
        objectName: root.objectName + "_title"
        width: root.card_width - 40
        text: root.title
        textFormat: Text.PlainText
        font.pointSize: Style.px(16)
        font.weight: Font.DemiBold
        color: Style.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: WindowFocus.covers(root.level)
    }

    Text {
        id: message_text
        objectName: root.objectName + "_message"
        y: title_text.height + 12
        width: root.card_width - 40
        text: root.message
        textFormat: Text.PlainText
        font.pointSize: Style.px(13)
        color: Style.text_secondary
        // Words first; a folder path longer than a line breaks inside it rather than leave the card.
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: WindowFocus.covers(root.level)
    }

    Row {
        id: button_row
        objectName: root.objectName + "_buttons"
        anchors.right: parent.right
        y: message_text.y + message_text.height + 12
        height: 34
        spacing: 10
    }
}
