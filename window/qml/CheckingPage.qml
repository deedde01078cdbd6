import QtQuick
import Kelvaro.Window

// Screen 0, while the controller looks for an update: a spinner with one line under it, the
// pair centred in the page.
Item {
    id: root
    objectName: "CheckingPage"

    Column {
        y: (root.height - height) / 2
        width: root.width
        spacing: 18

        Item {
            width: root.width
            height: 40

            Spinner {
                objectName: "checking_spinner"
                x: (parent.width - width) / 2
                diameter: 40
            }
        }

        Text {
            objectName: "checking_text"
            width: root.width
            text: qsTr("Checking for updates…")
            font.pointSize: Style.px(14)
            color: Style.text_secondary
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: WindowFocus.covers(-1)
        }
    }
}
