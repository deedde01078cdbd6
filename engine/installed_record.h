#pragma once

// The record of the installed build, installed.json in the work area: a pretty Manifest.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "format/model.h"

namespace kelvaro {

// The record of the installed build, when it can be read, parsed and validated.
std::optional<Manifest> read_installed(const std::filesystem::path& install_dir);

// Writes the manifest as the installed record, pretty-printed and atomically.
Status write_installed(const std::filesystem::path& install_dir, const Manifest& manifest);

}  // namespace kelvaro
