#pragma once

// The folders that an installation's files make: those a build's removed files leave behind
// go with them, and a removal of the installation takes those of its files.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/model.h"

namespace kelvaro {

// The folders holding the files `paths` ("/"-separated), each once, deepest first, so that
// each comes before the folders above it.
std::vector<std::string> folders_of(std::span<const std::string> paths);

// The folders of the installed build's files that hold none of `manifest`'s, deepest first:
// once the build's moves are done, what is left in them is not the build's.
std::vector<std::string> folders_left_by(const Manifest& installed, const Manifest& manifest);

// Removes the entry at `rel` below the open folder `install_fd` when it is an empty folder
// (rmdir refuses anything else), reached through no link; true when it went.
bool remove_empty_folder_at(int install_fd, std::string_view rel);

// Removes each of `folders` below the open folder `install_fd` (deepest first) that is empty,
// reached through no link; one that holds anything or is no folder stays, silently.
void remove_empty_folders(int install_fd, std::span<const std::string> folders);

}  // namespace kelvaro
