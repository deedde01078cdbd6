import QtQuick
import Kelvaro.Window

// Screen 3, the first install: the folder with Browse…, the two shortcut options and Install.
// The column is aligned to the top; Browse… and Install are idle while busy.
Item {
    id: root
    objectName: "InstallPage"

    Column {
        x: 22
        y: 22
        width: root.width - 44
        spacing: 16

        PageHeader {
            id: header
            objectName: "install_header"
            width: parent.width
            height: implicitHeight
            title: qsTr("Install Kelvaro")
            subtitle: qsTr("Choose a folder and options, then install.")
        }

        Column {
            width: parent.width
            spacing: 6

            SectionCaption {
                objectName: "install_folder_caption"
                width: parent.width
                text: qsTr("INSTALL FOLDER")
            }

            Item {
                width: parent.width
                height: 34

                // To assistive technology a read-only field that holds the path.
                Rectangle {
                    id: folder_field
                    objectName: "install_folder_field"
                    readonly property string text: UiState.install_path
                    Accessible.role: Accessible.EditableText
                    Accessible.name: text
                    Accessible.readOnly: true
                    // A Tab stop, as the update page's field is, so that the path is heard.
                    activeFocusOnTab: true
                    Accessible.ignored: WindowFocus.covers(-1)
                    width: parent.width - 8 - browse.width
                    height: 34
                    radius: 7
                    color: Style.surface
                    border.width: 1
                    border.color: Style.border

                    Text {
                        objectName: "install_path_text"
                        x: 10
                        width: parent.width - 20
                        height: 34
                        text: folder_field.text
                        textFormat: Text.PlainText
                        font.pointSize: Style.px(12.5)
                        color: Style.text
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }

                    FocusMark {}
                }

                PageButton {
                    id: browse
                    objectName: "browse_button"
                    x: parent.width - width
                    text: qsTr("Browse…")
                    variant: "secondary"
                    enabled: !UiState.busy
                    onClicked: UiActions.choose_folder()
                }
            }
        }

        Column {
            width: parent.width
            spacing: 10

            OptionCheckbox {
                objectName: "start_menu_checkbox"
                width: parent.width
                text: qsTr("Start Menu shortcut")
                ticked: UiState.start_menu_shortcut
                onToggled: (ticked) => UiState.start_menu_shortcut = ticked
            }
            OptionCheckbox {
                objectName: "desktop_checkbox"
                width: parent.width
                text: qsTr("Desktop shortcut")
                ticked: UiState.desktop_shortcut
                onToggled: (ticked) => UiState.desktop_shortcut = ticked
            }
        }

        // The button row, after the empty filler that the column keeps between it and the
        // options (a column skips empty items, so its second gap is here).
        Item {
            width: parent.width
            height: 16 + 34

            PageButton {
                objectName: "install_button"
                x: parent.width - width
                y: 16
                text: qsTr("Install")
                variant: "accent"
                enabled: !UiState.busy
                page_focus: true
                Accessible.description: header.spoken
                onClicked: UiActions.install(UiState.start_menu_shortcut, UiState.desktop_shortcut)
            }
        }
    }
}
