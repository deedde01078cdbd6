import QtQuick
import Kelvaro.Window

// The update page's install folder (started by hand only): the path, cut with an ellipsis
// when too long; a click, Return, Enter or Space opens the folder, also while busy. To
// assistive technology it is a read-only field that holds the path.
KeyControl {
    id: root
    objectName: "InstallFolderField"
    // What the field holds: its accessible value.
    readonly property string text: UiState.install_path
    // The field may shrink down to an ellipsis.
    readonly property real minimum_width: Math.min(ellipsis.advanceWidth, path.implicitWidth) + 20

    implicitWidth: path.implicitWidth + 20
    implicitHeight: 34
    radius: 7
    border.width: 1
    border.color: Style.border
    color: touch.containsMouse ? Style.hover_wash : Style.surface
    Behavior on color { ColorAnimation { duration: 110; easing.type: Easing.Linear } }

    onClicked: UiActions.open_install_folder()

    Accessible.role: Accessible.EditableText
    Accessible.name: text
    Accessible.readOnly: true

    TextMetrics {
        id: ellipsis
        font: path.font
        text: "…"
    }

    Text {
        id: path
        objectName: "install_folder_path"
        x: 10
        width: root.width - 20
        height: 34
        text: root.text
        textFormat: Text.PlainText
        font.pointSize: Style.px(12)
        color: Style.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    MouseArea {
        id: touch
        objectName: "install_folder_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    FocusMark {}
}
