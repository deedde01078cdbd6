import QtQuick
import Kelvaro.Window

// Cancel on the progress page, centred; it stays usable while busy.
Item {
    objectName: "ProgressCancelButton"
    implicitHeight: 34
    readonly property alias button: cancel

    PageButton {
        id: cancel
        objectName: "cancel_button"
        x: (parent.width - width) / 2
        text: qsTr("Cancel")
        variant: "secondary"
        page_focus: true
        Accessible.description: UiState.phase_text
        onClicked: UiActions.cancel_job()
    }
}
