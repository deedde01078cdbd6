import QtQuick

// One of the window's overlay layers (the three dialogs and the menu): a dimming backdrop over
// the whole window that takes every pointer event, and a card centred on it, with a shadow.
// The card is content_height + 40 high (20 of padding all round) and at most card_max_width
// wide; its content is laid out in card_width - 40.
//
// While it is the window's top layer it owns the keys (the window hands them over): it takes
// the focus on its default button, Tab and the arrow keys move the focus among its own
// controls only, and the control that had the focus before is kept in return_focus.
Item {
    id: root
    property real card_max_width
    property real content_height
    readonly property real card_width: Math.min(width - 48, card_max_width)
    readonly property alias card: card
    default property alias content: content_box.data
    // The button that Return presses and that takes the focus when the layer opens.
    property PageButton default_button: null
    property Item return_focus: null
    // Its place in the window's stack of layers, from the bottom; the window sets it.
    property int level: -1
    // To assistive technology the card is a dialog (or an alert) named by its title, its
    // message the description, announced as the focus moves into it.
    property int accessible_role: Accessible.Dialog
    property string accessible_name
    property string accessible_description
    signal dismissed()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Left || event.key === Qt.Key_Up) {
            event.accepted = true
            move_focus(false)
        } else if (event.key === Qt.Key_Right || event.key === Qt.Key_Down) {
            event.accepted = true
            move_focus(true)
        }
    }

    // True when `item` lies inside this layer.
    function holds(item) {
        for (let p = item === null ? null : item.parent; p !== null; p = p.parent) {
            if (p === root) return true
        }
        return false
    }

    function take_focus() {
        if (default_button !== null && default_button.visible && default_button.enabled)
            default_button.forceActiveFocus()
        else
            move_focus(true)
    }

    // The next (or previous) control of the window's Tab order that lies inside this layer,
    // after the focused one; the layer itself holds the focus when it has no such control.
    function move_focus(forward) {
        const from = Window.activeFocusItem
        const start = from !== null && root.holds(from) ? from : root
        // The chain is a ring: stop where it comes round again.
        let first = null
        for (let item = start.nextItemInFocusChain(forward); item !== null && item !== start
             && item !== first; item = item.nextItemInFocusChain(forward)) {
            if (root.holds(item)) {
                item.forceActiveFocus(Qt.TabFocusReason)
                return
            }
            if (first === null) first = item
        }
        if (start === root) root.forceActiveFocus()
    }

    Rectangle {
        id: backdrop
        objectName: root.objectName === "" ? "" : root.objectName + "_backdrop"
        anchors.fill: parent
        color: Style.dimming

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onClicked: (mouse) => {
                if (mouse.button === Qt.LeftButton) root.dismissed()
            }
            onWheel: (wheel) => { wheel.accepted = true }
        }

        BoxShadow {
            x: card.x
            y: card.y
            width: card.width
            height: card.height
            radius: 12
            offset_y: 18
            blur: 50
        }

        Rectangle {
            id: card
            objectName: root.objectName === "" ? "" : root.objectName + "_card"
            width: root.card_width
            height: root.content_height + 40
            // Not clamped: a card taller than the window reaches out equally on both sides.
            x: (root.width - width) / 2
            y: (root.height - height) / 2
            color: Style.panel
            border.width: 1
            border.color: Style.border
            radius: 12
            Accessible.role: root.accessible_role
            Accessible.name: root.accessible_name
            Accessible.description: root.accessible_description
            Accessible.ignored: WindowFocus.covers(root.level)

            // Clicks on the card away from its buttons go nowhere.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => { wheel.accepted = true }
            }

            Item {
                id: content_box
                x: 20
                y: 20
                width: card.width - 40
                height: card.height - 40
            }
        }
    }
}
