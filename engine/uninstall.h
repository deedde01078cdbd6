#pragma once

// The removal of an installation: the checks before it, the running updater, and the tree.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace kelvaro {

// Whether the folder may be removed as an installation: one that does not exist has nothing
// to remove; one that exists must hold the application or the updater's work area.
bool looks_installed(const std::filesystem::path& folder);

// Removes the running executable's file (its process goes on).
Status remove_running_executable();

// The install folder with everything in it, the application and the work area last: they
// mark the folder as an installation, so an uninstall that stops part of the way (a file
// held busy, another file system mounted inside, the window closed) can be run again. All of
// it is removed through the folders opened once, never through a link, never into another
// file system: what lies outside the folder stays whatever is linked or mounted inside.
Status remove_install_tree(const std::filesystem::path& folder);

// The removal itself, once the checks have passed and the folder's lock is held: the user's
// data folder when given, the running executable's file when it lies in the folder, then the
// tree. The current directory moves to the temporary folder first, since the folders about to
// go may hold it; a relative folder is still the one it named before. What was removed before
// a failure stays removed.
Status uninstall_installation(const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& data_folder);

}  // namespace kelvaro
