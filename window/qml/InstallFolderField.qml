import QtQuick
import Kelvaro.Window

// The update page's install folder (started by hand only): the path, cut with an ellipsis
// when too long; a click opens the folder, also while busy.
Rectangle {
    id: root
    objectName: "InstallFolderField"
    // The field may shrink down to an ellipsis.
    readonly property real minimum_width: Math.min(ellipsis.advanceWidth, path.implicitWidth) + 20

    implicitWidth: path.implicitWidth + 20
    implicitHeight: 34
    radius: 7
    border.width: 1
    border.color: Style.border
    color: touch.containsMouse ? Style.hover_wash : Style.surface
    Behavior on color { ColorAnimation { duration: 110; easing.type: Easing.Linear } }

    // Tab reaches it; Return and Enter open the folder as a click does.
    activeFocusOnTab: true
    Keys.onShortcutOverride: (event) => { event.accepted = root.opens(event.key) }
    Keys.onPressed: (event) => {
        if (!root.opens(event.key)) return
        event.accepted = true
        UiActions.open_install_folder()
    }
    function opens(key) {
        return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space
    }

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
        text: UiState.install_path
        textFormat: Text.PlainText
        font.pointSize: Style.px(12)
        color: Style.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "install_folder_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: UiActions.open_install_folder()
    }

    FocusMark {}
}
