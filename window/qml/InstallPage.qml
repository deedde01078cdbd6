import QtQuick

// Placeholder until the page is built: holds nothing.
Item {
    objectName: "InstallPage"
}
