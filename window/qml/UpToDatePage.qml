import QtQuick
import Kelvaro.Window

// Screen 1, when the check found nothing to install: the verdict with the installed version,
// and Check again, Verify integrity (both idle while busy) and Close.
Item {
    id: root
    objectName: "UpToDatePage"

    PageHeader {
        id: header
        objectName: "up_to_date_header"
        x: 24
        y: 24
        width: root.width - 48
        // Everything above the button row and its gap.
        height: root.height - 24 - 34 - 22 - 24
        icon: UiState.no_releases ? "" : "✓"
        icon_color: Style.success
        title: UiState.no_releases ? qsTr("No releases in this branch yet")
                                   : qsTr("Latest version is installed")
        subtitle: UiState.installed_version === ""
                  ? "" : Texts.fill(qsTr("Kelvaro {} (build {})"),
                                    [UiState.installed_version, String(UiState.installed_build)])
    }

    Row {
        x: 24 + (root.width - 48 - width) / 2
        y: root.height - 24 - 34
        spacing: 10

        PageButton {
            objectName: "check_again_button"
            text: qsTr("Check again")
            variant: "secondary"
            enabled: !UiState.busy
            onClicked: UiActions.check_again()
        }
        PageButton {
            objectName: "verify_button"
            text: qsTr("Verify integrity")
            variant: "secondary"
            enabled: !UiState.busy
            onClicked: UiActions.verify_integrity()
        }
        PageButton {
            objectName: "up_to_date_close_button"
            text: qsTr("Close")
            variant: "accent"
            page_focus: true
            Accessible.description: header.spoken
            onClicked: UiActions.close_window()
        }
    }
}
