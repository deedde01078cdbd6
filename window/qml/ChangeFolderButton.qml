import QtQuick
import Kelvaro.Window

// "Change…" in the update page's folder row (started by hand only); idle while busy.
PageButton {
    objectName: "ChangeFolderButton"
    text: qsTr("Change…")
    variant: "secondary"
    enabled: !UiState.busy
    onClicked: UiActions.choose_folder()
}
