import QtQuick
import Kelvaro.Window

// The progress page's bar: a track filled from the left to UiState.progress, which is clamped
// to 0..1 (a value that is no number counts as 0). To assistive technology it is a progress
// bar in whole per cent, read through its value interface and reported as it moves: the
// controller writes the progress with the figures line, as throttled as they are.
Rectangle {
    id: root
    objectName: "ProgressBar"
    readonly property real fraction: UiState.progress > 0 ? Math.min(UiState.progress, 1) : 0
    readonly property real value: Math.round(fraction * 100)
    readonly property real minimumValue: 0
    readonly property real maximumValue: 100

    implicitHeight: 8
    radius: 4
    color: Style.surface
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Download progress")
    Accessible.description: UiState.progress_text
    Accessible.focusable: true
    Accessible.ignored: WindowFocus.covers(-1)

    Rectangle {
        objectName: "progress_fill"
        width: root.fraction * root.width
        height: root.height
        radius: 4
        color: Style.accent
        Behavior on width { NumberAnimation { duration: 160; easing.type: Easing.Linear } }
    }
}
