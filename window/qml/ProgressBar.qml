import QtQuick
import Kelvaro.Window

// The progress page's bar: a track filled from the left to UiState.progress, which is clamped
// to 0..1 (a value that is no number counts as 0). To assistive technology it is a progress
// bar in per cent, its value read through the value interface and reported as it moves: taken
// when the figures line changes (the controller throttles it), and at the ends.
Rectangle {
    id: root
    objectName: "ProgressBar"
    readonly property real fraction: UiState.progress > 0 ? Math.min(UiState.progress, 1) : 0
    property real value: 0
    readonly property real minimumValue: 0
    readonly property real maximumValue: 100

    function take_value() {
        value = Math.round(fraction * 1000) / 10
    }
    Component.onCompleted: take_value()
    onFractionChanged: {
        if (fraction === 0 || fraction === 1) take_value()
    }
    Connections {
        target: UiState
        function onProgress_textChanged() { root.take_value() }
    }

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
