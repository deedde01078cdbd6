import QtQuick
import Kelvaro.Window

// Screen 6, after a failed job: the exclamation mark, the error's text, a hint at the log, and
// Retry (idle while busy) and Close.
Item {
    id: root
    objectName: "ErrorPage"

    // The height the column has beyond the preferred heights of its parts, shared equally by
    // the header and the hint line (neither stretches more than the other).
    readonly property real spare: root.height - 48 - 2 * 20 - 34 - header.implicitHeight
                                  - hint.implicitHeight

    PageHeader {
        id: header
        objectName: "error_header"
        x: 24
        y: 24
        width: root.width - 48
        height: implicitHeight + root.spare / 2
        icon: "!"
        icon_color: Style.danger
        title: qsTr("Something went wrong")
        subtitle: UiState.error_message
    }

    Text {
        id: hint
        objectName: "error_hint"
        x: 24
        y: header.y + header.height + 20
        width: root.width - 48
        height: implicitHeight + root.spare / 2
        text: qsTr("Details are in the log.")
        font.pointSize: Style.px(11.5)
        color: Style.text_secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: WindowFocus.covers(-1)
    }

    Row {
        x: 24 + (root.width - 48 - width) / 2
        y: root.height - 24 - 34
        spacing: 10

        PageButton {
            objectName: "retry_button"
            text: qsTr("Retry")
            variant: "accent"
            enabled: !UiState.busy
            page_focus: true
            Accessible.description: header.spoken
            onClicked: UiActions.retry()
        }
        PageButton {
            objectName: "error_close_button"
            text: qsTr("Close")
            variant: "secondary"
            onClicked: UiActions.close_window()
        }
    }
}
