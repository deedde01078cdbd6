#pragma once

// The removal of an installation: the checks before it, the running updater, and the tree.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace kelvaro {

// Whether the folder may be removed as an installation: one that does not exist has nothing
// to remove; one that exists must be an installation (is_installation).
bool looks_installed(const std::filesystem::path& folder);

// Removes the running executable's file (its process goes on).
Status remove_running_executable();

// What the installation owns in the folder: the files its installed record lists, the
// updater, the work area, the application, and then the folders of those files once empty; the
// application last, since it marks the folder as an installation, so an uninstall that stops
// part of the way can be run again. Everything else stays, and the folder
// with it, named in a warning. All of it is removed through the folders opened once, never
// through a link, never into another file system.
Status remove_install_tree(const std::filesystem::path& folder);

// The removal itself, once the checks have passed and the folder's lock is held: the user's
// data folder when given, the running executable's file when it lies in the folder, then the
// tree. The current directory moves to the temporary folder first, since the folders about to
// go may hold it; a relative folder is still the one it named before. What was removed before
// a failure stays removed.
Status uninstall_installation(const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& data_folder);

}  // namespace kelvaro
