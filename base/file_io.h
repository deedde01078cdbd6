#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace kelvaro {

// The whole file, or none when it cannot be read (missing, a folder, no permission, a read
// error). Never throws.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the missing folders above `path` (nothing when it has no parent part). The error is
// "create dir {parent}: {os error}".
Status create_parent_dirs(const std::filesystem::path& path);

}  // namespace kelvaro
