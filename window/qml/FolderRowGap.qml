import QtQuick

// The 14 px between "Change…" and Skip (started by hand only).
Item {
    objectName: "FolderRowGap"
    implicitWidth: 14
}
