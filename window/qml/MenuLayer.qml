import QtQuick
import Kelvaro.Window

// The menu overlay: the about box (icon, title, version, description, web-site link, the
// toolkit's attribution badge) and the actions Verify integrity, Remove Kelvaro… and Close.
OverlayLayer {
    id: root
    property string window_title

    card_max_width: 480
    content_height: action_row.y + 34
    onDismissed: UiState.menu_open = false
    default_button: close_button
    accessible_name: window_title
    accessible_description: version_line.text + "\n" + description.text

    readonly property real about_height: Math.max(44, menu_title.height + 3 + version_line.height)

    Item {
        id: about_row
        width: root.card_width - 40
        height: root.about_height

        Image {
            objectName: "menu_icon"
            y: (about_row.height - 44) / 2
            width: 44
            height: 44
            source: "qrc:/Kelvaro/Window/assets/app_icon.png"
            fillMode: Image.PreserveAspectFit
            mipmap: true
            Accessible.role: Accessible.Graphic
            Accessible.ignored: WindowFocus.covers(root.level)
        }

        Item {
            x: 57
            width: about_row.width - 57
            height: about_row.height

            Text {
                id: menu_title
                objectName: "menu_title"
                y: (about_row.height - (height + 3 + version_line.height)) / 2
                width: parent.width
                text: root.window_title
                font.pointSize: Style.px(16)
                font.weight: Font.DemiBold
                color: Style.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: WindowFocus.covers(root.level)
            }

            Text {
                id: version_line
                objectName: "menu_version"
                y: menu_title.y + menu_title.height + 3
                width: parent.width
                text: Texts.fill(qsTr("Version {}"), [UiState.own_version_text])
                textFormat: Text.PlainText
                font.pointSize: Style.px(12.5)
                color: Style.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: WindowFocus.covers(root.level)
            }
        }
    }

    Text {
        id: description
        objectName: "menu_description"
        y: about_row.height + 12
        width: root.card_width - 40
        text: qsTr("Installer and updater for Kelvaro.")
        font.pointSize: Style.px(13)
        color: Style.text_secondary
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: WindowFocus.covers(root.level)
    }

    // The web-site link: Tab reaches it, and Return, Enter or Space open it as a click does.
    KeyControl {
        id: link
        objectName: "menu_link"
        y: description.y + description.height + 12
        width: Math.min(link_text.implicitWidth, root.card_width - 40)
        height: link_text.height
        radius: 3
        Accessible.role: Accessible.Link
        Accessible.name: link_text.text
        onClicked: UiActions.open_url(About.website_url)

        Text {
            id: link_text
            width: parent.width
            text: About.website_text
            font.pointSize: Style.px(13)
            color: Style.link
        }

        MouseArea {
            objectName: "menu_link_touch"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: link.clicked()
        }

        FocusMark {
            corner: link.radius
        }
    }

    // The toolkit's attribution: our own neutral badge (the toolkit has no such element and
    // its logo is a trademark), a 184 px wide picture and text on a light field. It links to
    // the toolkit's site, by the pointer and by the keys as the web-site link does.
    KeyControl {
        id: badge_frame
        objectName: "menu_badge"
        y: link.y + link.height + 12
        width: 208
        height: badge_content.height + 24
        radius: 10
        color: Style.badge_field
        Accessible.role: Accessible.Link
        Accessible.name: About.toolkit_text
        onClicked: Qt.openUrlExternally(About.toolkit_url)

        Item {
            id: badge_content
            x: 12
            y: 12
            width: 184
            height: badge_logo.height + badge_text.height

            Image {
                id: badge_logo
                objectName: "menu_badge_logo"
                x: 12
                width: 160
                height: 160 * 97 / 212
                source: UiTheme.color_scheme === 1 ? "qrc:/Kelvaro/Window/assets/badge_dark.svg"
                                                   : "qrc:/Kelvaro/Window/assets/badge_light.svg"
                sourceSize.width: 320
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Built with Qt")
                Accessible.ignored: WindowFocus.covers(root.level)
            }

            Text {
                id: badge_text
                objectName: "menu_badge_text"
                x: 12
                y: badge_logo.height
                width: 160
                text: About.toolkit_text
                font.pointSize: Style.px(10)
                // Dark on the light field: the theme's foreground is white, which no one could
                // read there.
                color: Style.badge_text
                horizontalAlignment: Text.AlignHCenter
            }

            MouseArea {
                objectName: "menu_badge_touch"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: badge_frame.clicked()
            }
        }

        FocusMark {
            corner: badge_frame.radius
        }
    }

    Rectangle {
        id: separator
        objectName: "menu_separator"
        y: badge_frame.y + badge_frame.height + 12
        width: root.card_width - 40
        height: 1
        color: Style.hairline
    }

    Item {
        id: action_row
        y: separator.y + 1 + 12
        width: root.card_width - 40
        height: 34
        // The three buttons with their usual padding and two gaps of 10, or, where the
        // captions are too long for that (the Russian ones), as much padding as leaves room,
        // so that Close still ends at the card's content edge.
        readonly property real button_padding: Math.max(8, Math.min(28, Math.floor(
            (width - 20 - verify_button.caption_width - remove_button.caption_width
             - close_button.caption_width) / 3)))

        PageButton {
            id: verify_button
            objectName: "menu_verify"
            text: qsTr("Verify integrity")
            padding: action_row.button_padding
            variant: "secondary"
            // Like every action that starts a job, not while one runs.
            enabled: !UiState.busy
            onClicked: {
                UiState.menu_open = false
                UiActions.verify_integrity()
            }
        }

        PageButton {
            id: remove_button
            objectName: "menu_remove"
            x: verify_button.width + 10
            text: qsTr("Remove Kelvaro…")
            padding: action_row.button_padding
            variant: "secondary"
            enabled: !UiState.busy
            onClicked: {
                UiState.menu_open = false
                UiActions.start_uninstall()
            }
        }

        PageButton {
            id: close_button
            objectName: "menu_close"
            // Flush right; were the captions too long even for the least padding, it would
            // follow the others rather than cover them.
            x: Math.max(action_row.width - width, remove_button.x + remove_button.width + 10)
            text: qsTr("Close")
            padding: action_row.button_padding
            variant: "accent"
            onClicked: UiState.menu_open = false
        }
    }
}
