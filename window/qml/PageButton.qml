import QtQuick

// The button of the pages and of the window's dialogs: a 34 px high body as wide as its
// caption plus 28 (its padding), in one of three looks. While not enabled (a page binds
// enabled to !UiState.busy) it is dimmed, keeps its plain colour, shows the arrow and takes
// no clicks. It takes the keyboard focus with Tab and shows it with a ring; to assistive
// technology it is a button named by its caption.
KeyControl {
    id: root
    property string text
    property string variant: "secondary" // "secondary", "accent" or "danger"
    // The room beside the caption, both sides together; a row too narrow for its buttons
    // gives less.
    property real padding: 28
    readonly property real caption_width: caption.implicitWidth

    readonly property color plain_color: variant === "accent" ? Style.accent
                                       : variant === "danger" ? Style.danger : Style.surface
    readonly property color hover_color: variant === "accent" ? Style.accent_hover
                                       : variant === "danger" ? Style.danger_hover : Style.hover_wash

    implicitWidth: caption.implicitWidth + padding
    implicitHeight: 34
    width: implicitWidth
    height: 34
    opacity: enabled ? 1.0 : 0.45

    Accessible.name: text

    Rectangle {
        id: body
        anchors.fill: parent
        radius: 7
        border.width: root.variant === "secondary" ? 1 : 0
        border.color: Style.border
        color: !root.enabled ? root.plain_color
             : root.variant === "accent" && touch.pressed ? Style.accent_hover
             : touch.containsMouse ? root.hover_color : root.plain_color
        Behavior on color { ColorAnimation { duration: 110; easing.type: Easing.Linear } }

        Text {
            id: caption
            objectName: root.objectName === "" ? "" : root.objectName + "_caption"
            x: (body.width - width) / 2
            y: (34 - height) / 2
            text: root.text
            font.pointSize: Style.px(13)
            font.weight: root.variant === "secondary" ? Font.Normal : Font.DemiBold
            color: root.variant === "secondary" ? Style.text : Style.white
        }

        MouseArea {
            id: touch
            objectName: root.objectName === "" ? "" : root.objectName + "_touch"
            anchors.fill: parent
            enabled: root.enabled
            hoverEnabled: true
            cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.clicked()
        }
    }

    FocusMark {}
}
