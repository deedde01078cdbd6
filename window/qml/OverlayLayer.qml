import QtQuick

// One of the window's overlay layers (the three dialogs and the menu): a dimming backdrop over
// the whole window that takes every pointer event, and a card centred on it, with a shadow.
// The card is content_height + 40 high (20 of padding all round) and at most card_max_width
// wide; its content is laid out in card_width - 40.
Item {
    id: root
    property real card_max_width
    property real content_height
    readonly property real card_width: Math.min(width - 48, card_max_width)
    readonly property alias card: card
    default property alias content: content_box.data
    signal dismissed()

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
