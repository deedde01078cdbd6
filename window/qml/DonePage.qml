import QtQuick
import Kelvaro.Window

// Screen 5, after an install or update: the check mark, "Done: Kelvaro {}", and Launch Kelvaro
// and Close, which do not follow busy.
Item {
    id: root
    objectName: "DonePage"

    PageHeader {
        id: header
        objectName: "done_header"
        x: 24
        y: 24
        width: root.width - 48
        height: root.height - 24 - 34 - 22 - 24
        icon: "✓"
        icon_color: Style.success
        title: Texts.fill(qsTr("Done: Kelvaro {}"), [UiState.done_version])
    }

    Row {
        x: 24 + (root.width - 48 - width) / 2
        y: root.height - 24 - 34
        spacing: 10

        PageButton {
            objectName: "launch_button"
            text: qsTr("Launch Kelvaro")
            variant: "accent"
            page_focus: true
            Accessible.description: header.spoken
            onClicked: UiActions.launch_app()
        }
        PageButton {
            objectName: "done_close_button"
            text: qsTr("Close")
            variant: "secondary"
            onClicked: UiActions.close_window()
        }
    }
}
