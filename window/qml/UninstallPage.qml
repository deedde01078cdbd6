import QtQuick
import Kelvaro.Window

// Screen 7, the removal: the folder that goes, the option to delete the user's data too (with
// a warning while it is ticked), Close and Remove Kelvaro, both idle while busy.
Item {
    id: root
    objectName: "UninstallPage"

    Column {
        x: 22
        y: 22
        width: root.width - 44
        spacing: 16

        PageHeader {
            id: header
            objectName: "uninstall_header"
            width: parent.width
            height: implicitHeight
            title: qsTr("Remove Kelvaro")
            subtitle: Texts.fill(qsTr("This will delete the installation at {} and its shortcuts."),
                                 [UiState.install_path])
        }

        Column {
            width: parent.width
            spacing: 10

            OptionCheckbox {
                objectName: "delete_data_checkbox"
                width: parent.width
                text: Texts.fill(qsTr("Delete all data and settings ({})"), [UiState.data_dir_text])
                ticked: UiState.delete_all_data
                onToggled: (ticked) => UiState.delete_all_data = ticked
            }

            Loader {
                objectName: "DataDeletionWarning_place"
                width: parent.width
                active: UiState.delete_all_data
                visible: active
                sourceComponent: DataDeletionWarning {}
            }
        }

        // The button row, after the empty filler that the column keeps between it and the
        // options (a column skips empty items, so its second gap is here).
        Item {
            width: parent.width
            height: 16 + 34

            Row {
                x: parent.width - width
                y: 16
                spacing: 10

                PageButton {
                    objectName: "uninstall_close_button"
                    text: qsTr("Close")
                    variant: "secondary"
                    enabled: !UiState.busy
                    onClicked: UiActions.close_window()
                }
                PageButton {
                    objectName: "remove_button"
                    text: qsTr("Remove Kelvaro")
                    variant: "danger"
                    enabled: !UiState.busy
                    page_focus: true
                    Accessible.description: header.spoken
                    onClicked: UiActions.uninstall(UiState.delete_all_data)
                }
            }
        }
    }
}
