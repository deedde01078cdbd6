import QtQuick
import Kelvaro.Window

// The pill at the right end of the update page's summary line while the update is required.
Item {
    objectName: "RequiredUpdateBadge"
    implicitWidth: caption.implicitWidth + 20
    implicitHeight: 24

    Rectangle {
        objectName: "required_update_pill"
        y: (parent.height - 24) / 2
        width: parent.width
        height: 24
        radius: 7
        color: Style.warning_wash
        border.width: 1
        border.color: Style.warning

        Text {
            id: caption
            x: 10
            width: parent.width - 20
            height: 24
            text: qsTr("required update")
            font.pointSize: Style.px(11.5)
            font.weight: Font.DemiBold
            color: Style.warning
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: WindowFocus.covers(-1)
        }
    }
}
