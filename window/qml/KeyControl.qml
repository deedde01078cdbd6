import QtQuick

// The base of the window's controls: Tab reaches it, Return, Enter and Space press it (its
// ShortcutOverride takes them before the window's own Return), and assistive technology presses
// it through its press action. Nothing presses it while it is not enabled or while an open
// layer lies over it. Transparent unless the control gives it a colour. To assistive technology
// it is a button unless the control gives another role; the control gives its name.
Rectangle {
    id: root
    signal clicked()
    // Set on the control that takes the focus when its page opens.
    property bool page_focus: false
    onEnabledChanged: if (page_focus && enabled) WindowFocus.page_control_enabled()

    color: "transparent"
    activeFocusOnTab: true
    Keys.onShortcutOverride: (event) => { event.accepted = root.presses(event.key) }
    Keys.onPressed: (event) => {
        if (!root.presses(event.key)) return
        event.accepted = true
        // A held key presses once.
        if (!event.isAutoRepeat) root.press()
    }
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.onPressAction: root.press()
    // A covered control is not there for assistive technology.
    Accessible.ignored: WindowFocus.covers(root.layer_level())

    function presses(key) {
        return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space
    }

    function press() {
        if (root.enabled && !root.covered()) root.clicked()
    }

    // The level of the layer that holds this control; -1 on the title bar or a page.
    function layer_level() {
        for (let p = root.parent; p !== null; p = p.parent) {
            if (p instanceof OverlayLayer) return p.level
        }
        return -1
    }

    // True while an open layer of the window (a dialog or the menu) lies above this control:
    // a layer that comes after the control's own branch among the window's top items.
    function covered() {
        let branch = root
        while (branch.parent !== null && branch.parent.parent !== null) branch = branch.parent
        const top = branch.parent
        if (top === null) return false
        let after = false
        for (let i = 0; i < top.children.length; ++i) {
            const item = top.children[i]
            if (item === branch) after = true
            else if (after && item instanceof OverlayLayer && item.visible) return true
        }
        return false
    }
}
