import QtQuick
import QtQuick.Shapes
import QtQuick.Window
import Kelvaro.Window

// The main window: a frameless, fixed 600 x 440 window with its own 40 px title bar, the page
// area below it, and above the pages the required-update, administrator and source-tree
// dialogs and the menu, in this order (the menu on top).
Window {
    id: root
    objectName: "UpdaterWindow"

    // The title-bar callbacks; the controller's handlers move, minimise and close the window.
    signal title_bar_close()
    signal title_bar_drag()
    signal title_bar_minimize()
    signal language_chosen(int row)

    readonly property bool channel_choice_allowed: UiState.channel_choice_on(UiState.screen)
    // Row 0 Russian, row 1 English, each named in its own language.
    readonly property list<string> language_names: [qsTr("Русский"), qsTr("English")]

    width: 600
    height: 440
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 440
    maximumHeight: 440
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Style.window_background
    title: qsTr("Kelvaro Updater")
    visible: false

    onLanguage_chosen: (row) => {
        UiState.language_index = row
        UiActions.set_language(row)
    }

    // Escape closes what lies on top, as a click outside it would: a popup, else the menu,
    // else a dialog.
    Shortcut {
        sequences: ["Escape"]
        onActivated: root.close_top_layer()
    }
    // Return presses the page's main button (its accent one) while no layer covers the page.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.press_main_button()
    }

    function close_top_layer() {
        if (language_popup.opened) {
            language_popup.close()
        } else if (chooser_place.chooser && chooser_place.chooser.popup_open) {
            chooser_place.chooser.close_popup()
        } else if (UiState.menu_open) {
            menu.dismissed()
        } else if (UiState.source_tree_dialog_open) {
            source_tree_dialog.dismissed()
        } else if (UiState.admin_dialog_open) {
            admin_dialog.dismissed()
        } else if (UiState.required_dialog_open) {
            required_dialog.dismissed()
        }
    }

    function press_main_button() {
        if (UiState.menu_open || UiState.source_tree_dialog_open || UiState.admin_dialog_open
            || UiState.required_dialog_open) {
            return
        }
        const button = main_button_in(page_area)
        if (button) button.clicked()
    }

    // The first shown and enabled accent page button below `item`.
    function main_button_in(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible) continue
            if (child instanceof PageButton && child.variant === "accent" && child.enabled)
                return child
            const found = main_button_in(child)
            if (found) return found
        }
        return null
    }

    Rectangle {
        id: title_bar
        objectName: "title_bar"
        width: root.width
        height: 40
        color: Style.panel
        clip: true

        Rectangle {
            y: 39
            width: parent.width
            height: 1
            color: Style.hairline
        }

        // Under every control: a left-button press anywhere else on the bar starts a move.
        MouseArea {
            objectName: "title_bar_drag_area"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: root.title_bar_drag()
        }

        Image {
            objectName: "title_glyph"
            x: -2
            y: -2
            width: 42
            height: 42
            source: "qrc:/Kelvaro/Window/assets/app_glyph.png"
            fillMode: Image.PreserveAspectFit
            mipmap: true
            Accessible.role: Accessible.Graphic
        }

        Text {
            objectName: "title_text"
            x: 40
            height: 40
            text: root.title
            font.pointSize: Style.px(12.5)
            color: Style.text
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The controls, packed against the right edge 7 px apart: channel chooser, language
        // switch, menu button, minimise and close.
        Loader {
            id: chooser_place
            objectName: "ChannelChooser_place"
            readonly property ChannelChooser chooser: item as ChannelChooser
            active: root.channel_choice_allowed && UiState.channels.length > 0
            visible: active
            x: language_box.x - 7 - width
            height: 40
            sourceComponent: ChannelChooser {}
        }

        Item {
            id: language_box
            x: menu_box.x - 7 - width
            width: 32
            height: 40

            TitleBarButton {
                id: language_button
                objectName: "language_button"
                y: 6
                width: 32
                height: 28
                radius: 7
                onClicked: language_popup.open()

                Shape {
                    x: 7
                    y: 6
                    width: 22
                    height: 20
                    antialiasing: true
                    // The view box is 22 x 20 and the glyph 18 x 16.
                    transform: Scale { xScale: 18 / 22; yScale: 16 / 20 }
                    ShapePath {
                        fillColor: language_button.hovered ? Style.text : Style.text_secondary
                        fillRule: ShapePath.OddEvenFill
                        strokeColor: "transparent"
                        strokeWidth: 0
                        // A translation glyph: two characters with a swap mark.
                        PathSvg {
                            path: "M11.87 13.07l-2.54-2.51.03-.03C11.1 8.59 12.34 6.36 13.07 4H16V2H9V0H7v2H0v2h11.17C10.5 5.92 9.44 7.75 8 9.35 7.07 8.32 6.3 7.19 5.69 6h-2c.73 1.63 1.73 3.17 2.98 4.56l-5.09 5.02L3 17l5-5 3.11 3.11.76-2.04zM17.5 8h-2L11 20h2l1.12-3h4.75L20 20h2L17.5 8zm-2.62 7l1.62-4.33L18.12 15h-3.24z"
                        }
                    }
                }

                LanguagePopup {
                    id: language_popup
                    names: root.language_names
                    onChosen: (row) => root.language_chosen(row)
                }
            }
        }

        Item {
            id: menu_box
            x: window_buttons.x - 7 - width
            width: 32
            height: 40

            TitleBarButton {
                id: menu_button
                objectName: "menu_button"
                y: 6
                width: 32
                height: 28
                radius: 7
                onClicked: UiState.menu_open = true

                LineIcon {
                    x: 8.5
                    y: 6.5
                    width: 15
                    height: 15
                    commands: "M12 3 a9 9 0 1 0 0 18 a9 9 0 1 0 0-18 M12 8v0.01 M12 11v6"
                    color: menu_button.hovered ? Style.text : Style.text_secondary
                }
            }
        }

        Item {
            id: window_buttons
            x: root.width - width
            width: 88
            height: 40

            TitleBarButton {
                id: minimize_button
                objectName: "minimize_button"
                width: 44
                height: 40
                onClicked: root.title_bar_minimize()

                LineIcon {
                    x: 16.5
                    y: 14.5
                    width: 11
                    height: 11
                    commands: "M5 12h14"
                    stroke_width: 1.4
                    color: minimize_button.hovered ? Style.text : Style.text_secondary
                }
            }

            TitleBarButton {
                id: close_button
                objectName: "close_button"
                x: 44
                width: 44
                height: 40
                hover_color: Style.close_hover
                onClicked: root.title_bar_close()

                LineIcon {
                    x: 16.5
                    y: 14.5
                    width: 11
                    height: 11
                    commands: "M6 6l12 12 M18 6L6 18"
                    stroke_width: 1.4
                    color: close_button.hovered ? Style.white : Style.text_secondary
                }
            }
        }
    }

    // One place per page, in screen order; only the page of the current screen exists, and
    // a change of screen builds the new page from scratch.
    Item {
        id: page_area
        objectName: "page_area"
        y: 40
        width: root.width
        height: root.height - 40

        Loader {
            objectName: "CheckingPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.CheckingPage
            visible: active
            sourceComponent: CheckingPage {}
        }
        Loader {
            objectName: "UpToDatePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UpToDatePage
            visible: active
            sourceComponent: UpToDatePage {}
        }
        Loader {
            objectName: "UpdateAvailablePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UpdateAvailablePage
            visible: active
            sourceComponent: UpdateAvailablePage {}
        }
        Loader {
            objectName: "InstallPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.InstallPage
            visible: active
            sourceComponent: InstallPage {}
        }
        Loader {
            objectName: "ProgressPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.ProgressPage
            visible: active
            sourceComponent: ProgressPage {}
        }
        Loader {
            objectName: "DonePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.DonePage
            visible: active
            sourceComponent: DonePage {}
        }
        Loader {
            objectName: "ErrorPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.ErrorPage
            visible: active
            sourceComponent: ErrorPage {}
        }
        Loader {
            objectName: "UninstallPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UninstallPage
            visible: active
            sourceComponent: UninstallPage {}
        }
    }

    DialogLayer {
        id: required_dialog
        objectName: "required_dialog"
        anchors.fill: parent
        visible: UiState.required_dialog_open
        card_max_width: 420
        title: qsTr("Required update")
        message: qsTr("This is a required update — without it Kelvaro may work unreliably.")
        onDismissed: UiState.required_dialog_open = false
        buttons: [
            PageButton {
                objectName: "required_dialog_skip"
                text: qsTr("Skip anyway")
                variant: "secondary"
                onClicked: {
                    UiState.required_dialog_open = false
                    UiActions.skip_anyway()
                }
            },
            PageButton {
                objectName: "required_dialog_update"
                text: qsTr("Update")
                variant: "accent"
                onClicked: {
                    UiState.required_dialog_open = false
                    UiActions.accept_update()
                }
            }
        ]
    }

    DialogLayer {
        id: admin_dialog
        objectName: "admin_dialog"
        anchors.fill: parent
        visible: UiState.admin_dialog_open
        card_max_width: 440
        title: qsTr("Administrator rights denied")
        message: Texts.fill(qsTr("Install without administrator rights to {}?"),
                            [UiState.fallback_install_path])
        onDismissed: UiState.admin_dialog_open = false
        buttons: [
            PageButton {
                objectName: "admin_dialog_cancel"
                text: qsTr("Cancel")
                variant: "secondary"
                onClicked: UiState.admin_dialog_open = false
            },
            PageButton {
                objectName: "admin_dialog_confirm"
                text: qsTr("Yes, change folder")
                variant: "accent"
                onClicked: {
                    UiState.admin_dialog_open = false
                    UiActions.confirm_change_folder()
                }
            }
        ]
    }

    DialogLayer {
        id: source_tree_dialog
        objectName: "source_tree_dialog"
        anchors.fill: parent
        visible: UiState.source_tree_dialog_open
        card_max_width: 440
        title: qsTr("Can't install here")
        message: UiState.folder_refusal_text.length > 0
                 ? UiState.folder_refusal_text
                 : Texts.fill(qsTr("The folder {} is the Kelvaro source tree — installing there would overwrite the sources. Choose another folder."),
                              [UiState.source_tree_path])
        onDismissed: UiState.source_tree_dialog_open = false
        buttons: [
            PageButton {
                objectName: "source_tree_dialog_ok"
                text: qsTr("OK")
                variant: "accent"
                onClicked: UiState.source_tree_dialog_open = false
            }
        ]
    }

    MenuLayer {
        id: menu
        objectName: "menu"
        anchors.fill: parent
        visible: UiState.menu_open
        window_title: root.title
    }
}
