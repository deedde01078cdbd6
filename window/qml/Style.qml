pragma Singleton
import QtQuick

// The window's colours (Qt writes a translucent colour as #aarrggbb) and its one conversion of
// pixel sizes to font points.
QtObject {
    readonly property color window_background: "#1c1c20"
    readonly property color panel: "#26262c"
    readonly property color surface: "#2a2a31"
    readonly property color text: "#e9e9ee"
    readonly property color text_secondary: "#9a9aa4"
    readonly property color accent: "#3b82f6"
    readonly property color accent_hover: "#2f74e0"
    readonly property color success: "#46a758"
    readonly property color danger: "#e5484d"
    readonly property color danger_hover: "#c93b40"
    readonly property color close_hover: "#e81123"
    readonly property color link: "#9cc2ff"
    readonly property color white: "#ffffff"
    readonly property color badge_field: "#e9e9ee"
    readonly property color badge_text: "#151d21"
    readonly property color hover_wash: "#0fffffff"
    readonly property color current_row: "#1affffff"
    readonly property color hairline: "#14ffffff"
    readonly property color border: "#26ffffff"
    readonly property color dimming: "#a0000000"
    readonly property color shadow: "#80000000"
    readonly property color transparent: "#00000000"
    readonly property color warning: "#f5a524"
    readonly property color warning_wash: "#1ff5a524"
    readonly property color danger_text: "#ff8f92"

    // Font sizes are given in pixels; Qt's pixelSize is whole, its pointSize is not, and at its
    // logical 96 dpi a pixel is 0.75 point.
    function px(pixels: real): real {
        return pixels * 0.75
    }
}
