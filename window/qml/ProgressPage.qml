import QtQuick
import Kelvaro.Window

// Screen 4, while a long job runs: the phase, a spinner or the progress bar, the figures and,
// while the job can be cancelled, Cancel. The column is centred; absent parts take no room.
Item {
    id: root
    objectName: "ProgressPage"

    Column {
        id: column
        x: 24
        // Centred, and never above the top padding.
        y: Math.max(24, (root.height - height) / 2)
        width: root.width - 48
        spacing: 20

        Text {
            objectName: "phase_text"
            width: column.width
            text: UiState.phase_text
            textFormat: Text.PlainText
            font.pointSize: Style.px(15)
            font.weight: Font.Medium
            color: Style.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // A phase text of any length leaves room for the rest of the page.
            maximumLineCount: 4
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: WindowFocus.covers(-1)
        }

        Loader {
            objectName: "ProgressBusyIndicator_place"
            active: UiState.progress_indeterminate
            visible: active
            width: column.width
            sourceComponent: ProgressBusyIndicator {}
        }

        Loader {
            id: bar_place
            objectName: "ProgressBar_place"
            active: !UiState.progress_indeterminate
            visible: active
            width: column.width
            sourceComponent: ProgressBar {}
        }

        Text {
            objectName: "progress_text"
            width: column.width
            text: UiState.progress_text
            textFormat: Text.PlainText
            font.pointSize: Style.px(12)
            color: Style.text_secondary
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: WindowFocus.covers(-1)
        }

        Loader {
            objectName: "ProgressCancelButton_place"
            active: UiState.can_cancel
            visible: active
            width: column.width
            sourceComponent: ProgressCancelButton {}
            // Cancel that comes after the page opened takes the focus from the bar, which held
            // it for want of a control.
            onLoaded: {
                const bar = bar_place.item as ProgressBar
                if (bar !== null && bar.activeFocus)
                    (item as ProgressCancelButton).button.forceActiveFocus()
            }
        }
    }
}
