#pragma once

// Small rules of the window's choices: channel rows, install folder, write access.

#include <cstdint>
#include <filesystem>
#include <string_view>

// The links the window opens follow the same rule as the links its notes show.
#include "base/web_link.h"

namespace kelvaro {

// The release channels in the order of the window's chooser.
inline constexpr std::string_view channel_names[] = {"stable", "beta", "nightly", "test"};

// The channel of a chooser row: the row as an unsigned number, capped at the last entry, so a
// negative row selects "test".
std::string_view channel_for_row(std::int32_t row);

// The folder a fresh installation goes into when the user chose `chosen`: that folder when its
// last component is exactly "Kelvaro", else a "Kelvaro" folder inside it.
std::filesystem::path fresh_install_candidate(const std::filesystem::path& chosen);

// Creates the folder with its parents and writes and removes an empty probe file in it.
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace kelvaro
