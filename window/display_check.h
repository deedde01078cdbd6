#pragma once

// Whether a window can be opened at all, checked before Qt would stop the process.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "window/ui_texts.h"

namespace kelvaro {

// Qt stops the process when it finds no platform to open windows on, so the window checks
// first. Gives why no window can be opened, or none when Qt's platform can be tried:
// QT_QPA_PLATFORM names one, DISPLAY is set, or WAYLAND_DISPLAY is set and Qt has its Wayland
// platform plugin.
std::optional<std::string> missing_display(const EnvLookup& env, bool has_wayland_plugin);

// Whether Qt's Wayland platform plugin is installed.
bool qt_has_wayland_plugin();

// The platform plugins Qt tries, in its order, the first that starts being used:
// QT_QPA_PLATFORM's ";"-separated list when it is set, else "wayland" in a Wayland session
// (WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland"), then "xcb". Options after a ":" are
// cut off.
std::vector<std::string> qt_platform_order(const EnvLookup& env);

// How long an X server may take to answer a new connection before it counts as unreachable.
inline constexpr std::chrono::seconds x_server_answer_limit{5};

// Why the X server that DISPLAY (`display`) names does not take a connection, or none when it
// does. The connection made to find out is closed at once. A server that takes the connection
// but gives no answer within `limit` counts as not taking it; the ask goes on in the
// background until the process ends or the server answers.
std::optional<std::string> x_server_refusal(
    const std::string& display, std::chrono::milliseconds limit = x_server_answer_limit);

// How long a Wayland compositor may leave a new connection waiting (its backlog full) before
// it counts as unreachable.
inline constexpr std::chrono::seconds compositor_answer_limit{5};

// Why the Wayland compositor's socket (WAYLAND_DISPLAY, else "wayland-0", below
// XDG_RUNTIME_DIR unless absolute) does not take a connection within `limit`, or none when it
// does or a socket was handed over (WAYLAND_SOCKET).
std::optional<std::string> wayland_refusal(
    const EnvLookup& env, std::chrono::milliseconds limit = compositor_answer_limit);

// Qt stops the process as well when none of its platforms can connect to its display server
// (a stale DISPLAY, an X server that refuses this client). Gives why, or none when one of the
// platforms Qt would try connects, or cannot be probed (offscreen, minimal and the others
// need no server).
std::optional<std::string> unreachable_display(const EnvLookup& env, bool has_wayland_plugin);

// Why the running application's connection to its X server broke, or none while it holds
// (and on any other platform).
std::optional<std::string> broken_display_connection();

}  // namespace kelvaro
