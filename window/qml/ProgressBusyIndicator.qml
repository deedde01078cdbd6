import QtQuick
import Kelvaro.Window

// The progress page's spinner while the progress is indeterminate, centred in its row.
Item {
    objectName: "ProgressBusyIndicator"
    implicitHeight: 34

    Spinner {
        x: (parent.width - width) / 2
        diameter: 34
    }
}
