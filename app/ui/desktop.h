#pragma once

// Desktop integration: the menu entry, the desktop shortcut and the icon they use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kelvaro {

// Where the desktop integration goes; none when the base folder cannot be determined. Each
// reads the environment at the call.
// XDG_DESKTOP_DIR/kelvaro.desktop, else $HOME/Desktop/kelvaro.desktop (absolute values only).
std::optional<std::filesystem::path> desktop_shortcut_path();
// <data dir>/applications/kelvaro.desktop.
std::optional<std::filesystem::path> menu_entry_path();
// <data dir>/icons/hicolor/128x128/apps/kelvaro.png.
std::optional<std::filesystem::path> icon_path();

// The desktop entry that starts `install_target`/kelvaro in `install_target`, with the icon
// value (a file path or a theme name). Paths are written as UTF-8 (ill-formed bytes replaced)
// and escaped as the desktop entry format requires.
std::string desktop_entry_text(const std::filesystem::path& install_target,
                               const std::string& icon_value);

// Writes the menu entry and the desktop shortcut that were asked for, in this order, each with
// the icon beside it. Failures are logged as warnings and skip only the entry they hit; an
// install folder whose path is not UTF-8 gets no entries. Under another user's home each goes
// only into that user's own folders (HomeFolders): a folder of another user's on the way is named
// in the warning "not writing {path}: {why}", once for each entry and once for the icon.
void write_shortcuts(const std::filesystem::path& install_target, bool start_menu, bool desktop,
                     std::span<const std::uint8_t> icon_png);

// Removes the menu entry, the desktop shortcut and the icon; errors are ignored. Under another
// user's home only from that user's own folders: one on the way of another user's keeps the file
// and is named in the warning "not removing {path}: {why}".
void remove_shortcuts();

}  // namespace kelvaro
