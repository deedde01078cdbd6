import QtQuick

// Placeholder until the chooser is built: holds nothing.
Item {
    objectName: "ChannelChooser"
}
