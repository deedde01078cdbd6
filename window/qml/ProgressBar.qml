import QtQuick
import Kelvaro.Window

// The progress page's bar: a track filled from the left to UiState.progress, which is clamped
// to 0..1 (a value that is no number counts as 0).
Rectangle {
    id: root
    objectName: "ProgressBar"
    readonly property real fraction: UiState.progress > 0 ? Math.min(UiState.progress, 1) : 0

    implicitHeight: 8
    radius: 4
    color: Style.surface
    clip: true

    Rectangle {
        objectName: "progress_fill"
        width: root.fraction * root.width
        height: root.height
        radius: 4
        color: Style.accent
        Behavior on width { NumberAnimation { duration: 160; easing.type: Easing.Linear } }
    }
}
