import QtQuick

// The header block of a page: an optional glyph line, the title and an optional subtitle,
// 6 px apart (an absent line leaves no gap), centred as a block in the header's height. The
// page places it and gives its width and height.
Item {
    id: root
    property string icon
    property color icon_color: Style.accent
    property string title
    property string subtitle
    // What the page says of itself to assistive technology: the title, then the subtitle.
    readonly property string spoken: subtitle === "" ? title : title + "\n" + subtitle

    readonly property real block_height: (icon_line.active ? icon_line.height + 6 : 0) + title_line.height
                                         + (subtitle_line.active ? 6 + subtitle_line.height : 0)
    implicitHeight: block_height
    implicitWidth: Math.max(icon_line.active ? icon_line.implicitWidth : 0, title_line.implicitWidth,
                            subtitle_line.active ? subtitle_line.implicitWidth : 0)

    Loader {
        id: icon_line
        objectName: "PageHeaderIcon"
        active: root.icon !== ""
        visible: active
        y: (root.height - root.block_height) / 2
        width: root.width
        sourceComponent: PageHeaderIcon {}
    }
    // The lines take the header's inputs from outside their components, which cannot see
    // this file's ids.
    Binding {
        target: icon_line.item
        property: "text"
        value: root.icon
    }
    Binding {
        target: icon_line.item
        property: "color"
        value: root.icon_color
    }

    Text {
        id: title_line
        objectName: "PageHeaderTitle"
        y: icon_line.active ? icon_line.y + icon_line.height + 6 : (root.height - root.block_height) / 2
        width: root.width
        text: root.title
        textFormat: Text.PlainText
        font.pointSize: Style.px(18)
        font.weight: Font.DemiBold
        color: Style.text
        horizontalAlignment: Text.AlignHCenter
        // Words too long for a line break anywhere; a title of any length keeps the page
        // within the window.
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: WindowFocus.covers(-1)
    }

    Loader {
        id: subtitle_line
        objectName: "PageHeaderSubtitle"
        active: root.subtitle !== ""
        visible: active
        y: title_line.y + title_line.height + 6
        width: root.width
        sourceComponent: PageHeaderSubtitle {}
    }
    Binding {
        target: subtitle_line.item
        property: "text"
        value: root.subtitle
    }
}
