import QtQuick
import QtQuick.Templates as T
import Kelvaro.Window

// The update page's scroll view of the release notes: one row per UiState.release_note_rows
// element (or the no-changelog text), 15 px apart inside 13 px of padding, moved only by the
// mouse wheel and the two bars. The content is as wide as the view, or as the widest row
// head when that needs more. Rows are built as they come near the view (an offer's few rows
// all at once), so a list of any length shows at once. Tab reaches it too, and then the arrow
// keys, Page Up, Page Down, Home and End scroll it. To assistive technology the notes are a
// list whose current note moves with these keys: Up and Down to the note before or after,
// Page Up and Page Down at least as far as the note the page brings to the top, Home and End
// to the first and the last; the view scrolls as it does for everyone.
MouseArea {
    id: root
    objectName: "notes_view"
    acceptedButtons: Qt.NoButton
    clip: true

    onWheel: (wheel) => {
        // A wheel notch (an angle of 120) moves 60 px; a touchpad gives pixels.
        scroll_by(wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x / 2,
                  wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 2)
    }

    // Moves the content by (dx, dy) towards its start, within its range.
    function scroll_by(dx, dy) {
        view.contentX = Math.max(view.originX, Math.min(view.contentX - dx,
                                                        view.originX + view.contentWidth - view.width))
        view.contentY = Math.max(view.originY, Math.min(view.contentY - dy,
                                                        view.originY + view.contentHeight - view.height))
    }

    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        const page = view.height - 20
        const steps = {
            [Qt.Key_Up]: [0, 40], [Qt.Key_Down]: [0, -40],
            [Qt.Key_Left]: [40, 0], [Qt.Key_Right]: [-40, 0],
            [Qt.Key_PageUp]: [0, page], [Qt.Key_PageDown]: [0, -page],
            [Qt.Key_Home]: [0, view.contentHeight], [Qt.Key_End]: [0, -view.contentHeight]
        }
        const step = steps[event.key]
        if (step === undefined) return
        event.accepted = true
        scroll_by(step[0], step[1])
        move_current_note(event.key)
    }

    // The index of the reader's current note; -1 before the first key.
    property int current_note: -1
    function move_current_note(key) {
        const last = view.count - 1
        if (last < 0 || key === Qt.Key_Left || key === Qt.Key_Right) return
        const next = key === Qt.Key_Down ? current_note + 1
                   : key === Qt.Key_Up ? current_note - 1
                   : key === Qt.Key_PageDown ? Math.max(current_note + 1, top_note())
                   : key === Qt.Key_PageUp ? Math.min(current_note - 1, top_note())
                   : key === Qt.Key_Home ? 0 : last
        current_note = Math.max(0, Math.min(last, next))
    }
    // The first note that shows at the top of the view.
    function top_note() {
        for (let y = view.contentY; y < view.contentY + view.height; y += 5) {
            const index = view.indexAt(20, y)
            if (index >= 0) return index
        }
        return current_note
    }
    Accessible.role: Accessible.List
    Accessible.name: qsTr("WHAT'S NEW")
    Accessible.focusable: true
    Accessible.ignored: WindowFocus.covers(-1)

    ListView {
        id: view
        objectName: "notes_flickable"
        // The widest row head built so far; heads never wrap or shorten.
        property real widest_head: 0

        anchors.fill: parent
        interactive: false
        cacheBuffer: 2000
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        contentWidth: Math.max(width, widest_head + 23)
        spacing: 15
        onModelChanged: widest_head = 0

        // A new list on the live page (the same offer after a language switch) keeps the
        // place the reader scrolled to, within the new range; a ListView given a new model
        // would start again at the top.
        property ReleaseNoteModel rows: UiState.release_note_rows
        Component.onCompleted: model = rows
        onRowsChanged: {
            const x = contentX - originX
            const y = contentY - originY
            model = rows
            root.current_note = Math.min(root.current_note, rows.count - 1)
            forceLayout()
            contentX = originX + Math.max(0, Math.min(x, contentWidth - width))
            contentY = originY + Math.max(0, Math.min(y, contentHeight - height))
        }
        // Qt keeps the bars and the view in step; the bars stand outside the view, which
        // leaves their places to this file.
        T.ScrollBar.vertical: vertical_bar
        T.ScrollBar.horizontal: horizontal_bar

        header: Item {
            height: 13
        }
        delegate: ReleaseNoteRow {
            width: ListView.view.contentWidth
            // The view's parent is this file's root, which a delegate cannot name.
            readonly property NotesView notes: ListView.view.parent as NotesView
            current: notes !== null && index === notes.current_note && notes.activeFocus
            Component.onCompleted: {
                const list = ListView.view as ListView
                list.widest_head = Math.max(list.widest_head, head_width)
            }
        }
        footer: Item {
            width: ListView.view.contentWidth
            height: label.height + 13

            Loader {
                id: label
                objectName: "NoChangelogLabel_place"
                x: 13
                width: parent.width - 23
                active: UiState.release_note_rows.count === 0
                visible: active
                sourceComponent: NoChangelogLabel {}
            }
        }
    }

    NotesScrollBar {
        id: vertical_bar
        objectName: "notes_vertical_bar"
        orientation: Qt.Vertical
        x: root.width - width
        height: root.height - (horizontal_bar.visible ? horizontal_bar.height : 0)
        stepSize: 10 / view.contentHeight
    }

    NotesScrollBar {
        id: horizontal_bar
        objectName: "notes_horizontal_bar"
        orientation: Qt.Horizontal
        y: root.height - height
        width: root.width - (vertical_bar.visible ? vertical_bar.width : 0)
        stepSize: 10 / view.contentWidth
    }

    // Inside the view's edge, which clips.
    FocusMark {
        corner: 6
        outset: 0
    }
}
