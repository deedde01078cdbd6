#pragma once

// Whether a window can be opened at all, checked before Qt would stop the process.

#include <optional>
#include <string>

#include "window/ui_texts.h"

namespace kelvaro {

// Qt stops the process when it finds no platform to open windows on, so the window checks
// first. Gives why no window can be opened, or none when Qt's platform can be tried:
// QT_QPA_PLATFORM names one, DISPLAY is set, or WAYLAND_DISPLAY is set and Qt has its Wayland
// platform plugin.
std::optional<std::string> missing_display(const EnvLookup& env, bool has_wayland_plugin);

// Whether Qt's Wayland platform plugin is installed.
bool qt_has_wayland_plugin();

}  // namespace kelvaro
