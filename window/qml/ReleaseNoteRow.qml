import QtQuick
import QtQuick.Layouts
import Kelvaro.Window

// One release-note row: a dot, the version and, at the right end, the date; under them the
// summary and the notes when the entry has them. The first row is highlighted. The item spans
// the notes list; the row stands inside its 13 px left and 10 px right padding. To assistive
// technology the row is one item of the notes' list, named by its version and date and
// described by its summary and words, which holds the row's texts; it is the reader's current
// item while `current` holds.
Item {
    id: root
    required property int index
    required property string version
    required property string date
    required property string summary
    required property string body
    required property int body_format
    required property bool has_body
    required property string body_text
    readonly property bool first: index === 0
    // The width the head line needs: its version and date are never wrapped or shortened.
    readonly property real head_width: 6 + 8 + Math.ceil(version_text.implicitWidth) + 8 + 8
                                       + Math.ceil(date_text.implicitWidth)

    property bool current: false

    objectName: "ReleaseNoteRow_" + index
    implicitHeight: column.height

    AccessibleNote {
        name: root.date === "" ? root.version : root.version + ", " + root.date
        description: root.summary === "" ? root.body_text
                   : root.has_body ? root.summary + "\n" + root.body_text : root.summary
        focused: root.current
        ignored: WindowFocus.covers(-1)
    }

    Column {
        id: column
        objectName: "release_note_column"
        x: 13
        width: root.width - 23
        spacing: 5

        RowLayout {
            objectName: "release_note_head"
            width: column.width
            spacing: 8

            Item {
                Layout.preferredWidth: 6
                Layout.minimumWidth: 6
                Layout.maximumWidth: 6
                Layout.fillHeight: true

                Rectangle {
                    objectName: "release_note_dot"
                    y: (parent.height - 6) / 2
                    width: 6
                    height: 6
                    radius: 3
                    color: root.first ? Style.accent : Style.text_secondary
                }
            }
            Text {
                id: version_text
                objectName: "release_note_version"
                Layout.minimumWidth: implicitWidth
                Layout.fillHeight: true
                text: root.version
                // The feed's texts are never markup: only the notes body is styled.
                textFormat: Text.PlainText
                font.pointSize: Style.px(14)
                font.weight: Font.Bold
                color: root.first ? Style.link : Style.text
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: WindowFocus.covers(-1)
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                id: date_text
                objectName: "release_note_date"
                Layout.minimumWidth: implicitWidth
                Layout.fillHeight: true
                text: root.date
                textFormat: Text.PlainText
                font.pointSize: Style.px(11)
                color: Style.text_secondary
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: WindowFocus.covers(-1)
            }
        }

        Loader {
            id: summary_line
            objectName: "ReleaseNoteSummary_place"
            width: column.width
            active: root.summary !== ""
            visible: active
            sourceComponent: ReleaseNoteSummary {}
        }
        // The parts read the row's record from outside their components, which cannot see
        // this file's ids.
        Binding {
            target: summary_line.item
            property: "text"
            value: root.summary
        }

        Loader {
            id: body_part
            objectName: "ReleaseNoteBody_place"
            width: column.width
            active: root.has_body
            visible: active
            sourceComponent: ReleaseNoteBody {}
        }
        Binding {
            target: body_part.item
            property: "textFormat"
            value: root.body_format === Text.PlainText ? Text.PlainText : Text.RichText
        }
        Binding {
            target: body_part.item
            property: "text"
            value: root.body
        }
        Binding {
            target: body_part.item
            property: "spoken_text"
            value: root.body_text
        }
    }
}
