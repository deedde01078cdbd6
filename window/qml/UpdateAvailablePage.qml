import QtQuick
import QtQuick.Layouts
import Kelvaro.Window

// Screen 2, an offered update: the summary line (with the badge while the update is required),
// "WHAT'S NEW" over the scrollable release notes, and the bottom block with Skip and Update;
// started by hand, the bottom block also holds the install folder with a hint and Change….
Item {
    id: root
    objectName: "UpdateAvailablePage"

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 20
        anchors.bottomMargin: 16
        spacing: 12

        RowLayout {
            objectName: "update_header_row"
            Layout.fillWidth: true
            // A nested layout fills by default; this row keeps its own height.
            Layout.fillHeight: false
            spacing: 10

            Text {
                objectName: "update_available_text"
                Layout.fillHeight: true
                Layout.minimumWidth: implicitWidth
                text: qsTr("Update available")
                font.pointSize: Style.px(12.5)
                color: Style.text_secondary
                verticalAlignment: Text.AlignBottom
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // The versions and the size text give way (with an ellipsis) when the line is too
            // narrow for them, as with Russian and the badge or versions of any length; a Qt
            // layout shrinks only cells that may fill.
            Text {
                objectName: "update_version_text"
                Layout.fillHeight: true
                Layout.fillWidth: true
                // Whole pixels: the layout rounds, and a fraction less would elide.
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.minimumWidth: Math.min(implicitWidth, 100)
                text: Texts.fill(qsTr("{} → {}"), [UiState.installed_version, UiState.latest_version])
                font.pointSize: Style.px(13)
                font.weight: Font.Bold
                color: Style.text
                verticalAlignment: Text.AlignBottom
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "update_size_text"
                Layout.fillHeight: true
                Layout.fillWidth: true
                // Whole pixels: the layout rounds, and a fraction less would elide.
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.minimumWidth: Math.min(implicitWidth, 60)
                text: Texts.fill(qsTr("Download size: {}"), [UiState.download_size_text])
                font.pointSize: Style.px(12.5)
                color: Style.text_secondary
                verticalAlignment: Text.AlignBottom
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                Layout.fillWidth: true
            }
            Loader {
                objectName: "RequiredUpdateBadge_place"
                Layout.fillHeight: true
                Layout.minimumHeight: 24
                active: UiState.update_required
                visible: active
                sourceComponent: RequiredUpdateBadge {}
            }
        }

        SectionCaption {
            objectName: "whats_new_caption"
            Layout.fillWidth: true
            text: qsTr("WHAT'S NEW")
        }

        Rectangle {
            objectName: "notes_box"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            Layout.minimumWidth: 50
            radius: 7
            color: Style.surface

            NotesView {
                anchors.fill: parent
                anchors.margins: 1
            }

            // The border over the content, which the view clips 1 px inside it.
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: "transparent"
                border.width: 1
                border.color: Style.hairline
            }
        }

        Column {
            objectName: "update_bottom_block"
            Layout.fillWidth: true
            spacing: 7

            Loader {
                objectName: "InstallFolderHint_place"
                width: parent.width
                active: UiState.started_standalone
                visible: active
                sourceComponent: InstallFolderHint {}
            }

            RowLayout {
                objectName: "update_button_row"
                width: parent.width
                height: 34
                spacing: 10

                Loader {
                    objectName: "InstallFolderField_place"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: (item as InstallFolderField)?.minimum_width ?? 0
                    active: UiState.started_standalone
                    visible: active
                    sourceComponent: InstallFolderField {}
                }
                Loader {
                    objectName: "ChangeFolderButton_place"
                    Layout.minimumWidth: implicitWidth
                    Layout.fillHeight: true
                    active: UiState.started_standalone
                    visible: active
                    sourceComponent: ChangeFolderButton {}
                }
                Loader {
                    objectName: "FolderRowGap_place"
                    Layout.minimumWidth: 14
                    Layout.maximumWidth: 14
                    Layout.fillHeight: true
                    active: UiState.started_standalone
                    visible: active
                    sourceComponent: FolderRowGap {}
                }
                Loader {
                    objectName: "FolderRowFiller_place"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    active: !UiState.started_standalone
                    visible: active
                    sourceComponent: FolderRowFiller {}
                }
                PageButton {
                    objectName: "skip_button"
                    Layout.minimumWidth: implicitWidth
                    text: qsTr("Skip")
                    variant: "secondary"
                    enabled: !UiState.busy
                    // A required update is skipped only through its dialog.
                    onClicked: {
                        if (UiState.update_required)
                            UiState.required_dialog_open = true
                        else
                            UiActions.skip_update()
                    }
                }
                PageButton {
                    objectName: "update_button"
                    Layout.minimumWidth: implicitWidth
                    text: qsTr("Update")
                    variant: "accent"
                    enabled: !UiState.busy
                    onClicked: UiActions.accept_update()
                }
            }
        }
    }
}
