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
    // Return presses the main button of what lies on top: the page's accent button, or the
    // default button of the open dialog or menu. A focused control takes Return before this.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.press_main_button()
    }
    // While a dialog or the menu is open, Tab and Shift+Tab cycle through its own controls;
    // the controls beneath are out of reach.
    Shortcut {
        sequences: ["Tab"]
        enabled: root.top_layer !== null
        onActivated: root.top_layer.move_focus(true)
    }
    Shortcut {
        sequences: ["Backtab", "Shift+Tab"]
        enabled: root.top_layer !== null
        onActivated: root.top_layer.move_focus(false)
    }

    // The overlay layers from the bottom up, and the open one on top, which owns the keys.
    readonly property list<OverlayLayer> layers: [required_dialog, admin_dialog,
                                                  source_tree_dialog, menu]
    readonly property OverlayLayer top_layer: {
        for (let i = layers.length - 1; i >= 0; --i) {
            if (layers[i].visible) return layers[i]
        }
        return null
    }
    // Each layer knows its place in the stack, and the controls the place of the layer on top:
    // what lies beneath it is hidden from assistive technology.
    Component.onCompleted: {
        for (let i = 0; i < layers.length; ++i) layers[i].level = i
    }
    Binding {
        target: WindowFocus
        property: "top_level"
        value: root.layer_level(root.top_layer)
    }
    // Written by the window's event watcher: true from a key press on, false from a pointer
    // press; the focus ring shows only while it holds.
    property bool focus_visible: false
    Binding {
        target: WindowFocus
        property: "ring_visible"
        value: root.focus_visible
    }

    // The layer that took the keys last, and the control that had the focus last (kept while
    // the window is inactive and has none).
    property OverlayLayer keyed_layer: null
    property Item last_focus: null
    onActiveFocusItemChanged: {
        if (activeFocusItem !== null && activeFocusItem !== contentItem) {
            last_focus = activeFocusItem
            page_focus_pending = false
        }
    }

    // A layer that opens on top closes the popups beneath it, keeps the control that had the
    // focus and takes the focus; a layer that closes gives the focus back to the control it
    // kept, or, where that is gone or covered, to the layer now on top.
    onTop_layerChanged: {
        const top = top_layer
        const before = keyed_layer
        keyed_layer = top
        if (top !== null && (before === null || layer_level(top) > layer_level(before))) {
            language_popup.close()
            if (chooser_place.chooser) chooser_place.chooser.close_popup()
            // Layers open and close one at a time, so the layer beneath, if any, is still open:
            // the control focused last, in it or on the page, is the one to come back to.
            top.return_focus = last_focus
            top.take_focus()
            return
        }
        const target = before !== null ? before.return_focus : null
        if (before !== null) before.return_focus = null
        if (target !== null && target.visible && target.enabled && owns_keys(target)) {
            target.forceActiveFocus()
        } else if (top !== null) {
            if (top.return_focus === null) top.return_focus = target
            top.take_focus()
        } else {
            focus_page()
        }
    }

    // A page that opens takes the focus on its first meaningful control (on the progress page
    // without Cancel, its bar), unless a layer over it holds the keys: then that control is
    // where the focus goes when the layers close. Called once the new page shows (its place
    // turns visible only after it loads), and again whenever a control that takes the page's
    // focus comes out of busy while the page still waits for one: the controller writes a page
    // and the end of the job that led to it one after the other, in whatever timing the
    // worker's thread gets, so the page's button may still be dimmed when the page shows.
    // Waiting ends once anything takes the focus.
    property bool page_focus_pending: false
    Timer {
        id: page_focus_timer
        objectName: "page_focus_timer"
        interval: 0
        onTriggered: root.focus_page()
    }
    function page_loaded() {
        page_focus_pending = true
        page_focus_timer.restart()
    }
    Connections {
        target: WindowFocus
        function onPage_control_enabled() {
            if (root.page_focus_pending) page_focus_timer.restart()
        }
    }
    function focus_page() {
        // An open popup keeps the keys; it gives them back to its opener when it closes.
        if (language_popup.opened || (chooser_place.chooser && chooser_place.chooser.popup_open))
            return
        const control = shown_below(page_area, (child) => child instanceof KeyControl
                                                         && child.page_focus && child.enabled)
                        ?? shown_below(page_area, (child) => child instanceof ProgressBar)
        if (top_layer === null) {
            if (control === null) {
                contentItem.forceActiveFocus()
                return
            }
            control.forceActiveFocus()
            page_focus_pending = false
            return
        }
        for (let i = 0; i < layers.length; ++i) {
            if (!layers[i].visible) continue
            const kept = layers[i].return_focus
            if (kept === null || !kept.visible) layers[i].return_focus = control
            return
        }
    }

    // The first shown item below `item` that `picks` accepts, depth first.
    function shown_below(item, picks) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible) continue
            if (picks(child)) return child
            const found = shown_below(child, picks)
            if (found) return found
        }
        return null
    }

    function layer_level(layer) {
        for (let i = 0; i < layers.length; ++i) {
            if (layers[i] === layer) return i
        }
        return -1
    }

    // True when the keys may reach `item`: it lies in the top layer, or no layer is open and
    // it lies in none.
    function owns_keys(item) {
        if (top_layer !== null) return top_layer.holds(item)
        for (let i = 0; i < layers.length; ++i) {
            if (layers[i].holds(item)) return false
        }
        return true
    }

    function close_top_layer() {
        if (language_popup.opened) {
            language_popup.close()
        } else if (chooser_place.chooser && chooser_place.chooser.popup_open) {
            chooser_place.chooser.close_popup()
        } else if (top_layer !== null) {
            top_layer.dismissed()
        }
    }

    function press_main_button() {
        if (top_layer !== null) {
            if (top_layer.default_button !== null) top_layer.default_button.press()
            return
        }
        const button = main_button_in(page_area)
        if (button) button.press()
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
            Accessible.ignored: WindowFocus.covers(-1)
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
            Accessible.ignored: WindowFocus.covers(-1)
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
                Accessible.name: qsTr("Language")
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
                Accessible.name: qsTr("Menu")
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
                ring_outset: -3
                Accessible.name: qsTr("Minimise")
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
                ring_outset: -3
                Accessible.name: qsTr("Close")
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
            onLoaded: root.page_loaded()
            sourceComponent: CheckingPage {}
        }
        Loader {
            objectName: "UpToDatePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UpToDatePage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: UpToDatePage {}
        }
        Loader {
            objectName: "UpdateAvailablePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UpdateAvailablePage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: UpdateAvailablePage {}
        }
        Loader {
            objectName: "InstallPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.InstallPage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: InstallPage {}
        }
        Loader {
            objectName: "ProgressPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.ProgressPage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: ProgressPage {}
        }
        Loader {
            objectName: "DonePage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.DonePage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: DonePage {}
        }
        Loader {
            objectName: "ErrorPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.ErrorPage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: ErrorPage {}
        }
        Loader {
            objectName: "UninstallPage_place"
            anchors.fill: parent
            active: UiState.screen === UiState.UninstallPage
            visible: active
            onLoaded: root.page_loaded()
            sourceComponent: UninstallPage {}
        }
    }

    DialogLayer {
        id: required_dialog
        objectName: "required_dialog"
        anchors.fill: parent
        visible: UiState.required_dialog_open
        card_max_width: 420
        accessible_role: Accessible.AlertMessage
        title: qsTr("Required update")
        message: qsTr("This is a required update — without it Kelvaro may work unreliably.")
        onDismissed: UiState.required_dialog_open = false
        default_button: required_dialog_update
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
                id: required_dialog_update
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
        default_button: admin_dialog_confirm
        buttons: [
            PageButton {
                objectName: "admin_dialog_cancel"
                text: qsTr("Cancel")
                variant: "secondary"
                onClicked: UiState.admin_dialog_open = false
            },
            PageButton {
                id: admin_dialog_confirm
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
        accessible_role: Accessible.AlertMessage
        title: qsTr("Can't install here")
        message: UiState.folder_refusal_text.length > 0
                 ? UiState.folder_refusal_text
                 : Texts.fill(qsTr("The folder {} is the Kelvaro source tree — installing there would overwrite the sources. Choose another folder."),
                              [UiState.source_tree_path])
        onDismissed: UiState.source_tree_dialog_open = false
        default_button: source_tree_dialog_ok
        buttons: [
            PageButton {
                id: source_tree_dialog_ok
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
