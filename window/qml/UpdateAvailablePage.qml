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

        // The summary line: "Update available", the versions, the download size and, while
        // the update is required, the badge at the right end. Where the line is too narrow
        // for all of them (Russian with the badge), the size goes on a line of its own under
        // it rather than be cut.
        Item {
            id: header
            objectName: "update_header_row"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            implicitHeight: header_line.implicitHeight + (size_below ? size_text.implicitHeight : 0)

            readonly property bool size_below: Math.ceil(available_text.implicitWidth) + 10
                                               + Math.ceil(version_text.implicitWidth) + 10
                                               + Math.ceil(size_text.implicitWidth) + 10
                                               + (badge_place.active ? 10 + badge_place.implicitWidth
                                                                     : 0)
                                               > width

            RowLayout {
                id: header_line
                objectName: "update_header_line"
                width: header.width
                height: implicitHeight
                spacing: 10

                Text {
                    id: available_text
                    objectName: "update_available_text"
                    Layout.fillHeight: true
                    Layout.minimumWidth: implicitWidth
                    text: qsTr("Update available")
                    font.pointSize: Style.px(12.5)
                    color: Style.text_secondary
                    verticalAlignment: Text.AlignBottom
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: WindowFocus.covers(-1)
                }
                // The versions give way (with an ellipsis) when even the line of their own is
                // too narrow for them; a Qt layout shrinks only cells that may fill.
                Text {
                    id: version_text
                    objectName: "update_version_text"
                    Layout.fillHeight: true
                    Layout.fillWidth: true
                    // Whole pixels: the layout rounds, and a fraction less would elide.
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: Math.min(implicitWidth, 100)
                    text: Texts.fill(qsTr("{} → {}"), [UiState.installed_version, UiState.latest_version])
                    // Versions from the feed and the installed record: never markup.
                    textFormat: Text.PlainText
                    font.pointSize: Style.px(13)
                    font.weight: Font.Bold
                    color: Style.text
                    verticalAlignment: Text.AlignBottom
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: WindowFocus.covers(-1)
                }
                // The size text's cell: its width while the text stands on this line, none
                // while it stands under it (the text then hangs below the line, at its left).
                Item {
                    id: size_slot
                    Layout.fillHeight: true
                    Layout.fillWidth: !header.size_below
                    Layout.maximumWidth: header.size_below ? 0 : Math.ceil(size_text.implicitWidth)
                    Layout.preferredWidth: header.size_below ? 0 : Math.ceil(size_text.implicitWidth)
                    Layout.minimumWidth: header.size_below ? 0 : Math.min(size_text.implicitWidth, 60)

                    Text {
                        id: size_text
                        objectName: "update_size_text"
                        x: header.size_below ? -size_slot.x : 0
                        y: header.size_below ? header_line.height : 0
                        width: header.size_below ? Math.min(Math.ceil(implicitWidth), header.width)
                                                 : size_slot.width
                        height: header.size_below ? implicitHeight : size_slot.height
                        text: Texts.fill(qsTr("Download size: {}"), [UiState.download_size_text])
                        textFormat: Text.PlainText
                        font.pointSize: Style.px(12.5)
                        color: Style.text_secondary
                        verticalAlignment: Text.AlignBottom
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.ignored: WindowFocus.covers(-1)
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                Loader {
                    id: badge_place
                    objectName: "RequiredUpdateBadge_place"
                    Layout.fillHeight: true
                    Layout.minimumHeight: 24
                    active: UiState.update_required
                    visible: active
                    sourceComponent: RequiredUpdateBadge {}
                }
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
                    page_focus: true
                    Accessible.description: available_text.text + "\n" + version_text.text + "\n"
                                            + size_text.text
                    onClicked: UiActions.accept_update()
                }
            }
        }
    }
}
