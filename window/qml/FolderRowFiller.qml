import QtQuick

// Keeps Skip and Update at the right end when the folder row is absent.
Item {
    objectName: "FolderRowFiller"
}
