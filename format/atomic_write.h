#pragma once

// Atomic file writes: the content goes to "{path}.tmp", which is renamed over the path.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"

namespace kelvaro {

// The path with ".tmp" appended to its whole text: a/installed.json -> a/installed.json.tmp.
std::filesystem::path append_tmp_suffix(const std::filesystem::path& path);

// Replaces the file at `path` so that a reader sees either the old or the new content:
// the bytes go to append_tmp_suffix(path) first, which is then renamed over the path.
// Missing parent folders are created. Nothing is flushed to the device; a temporary file
// left by a failed step stays (the next write of the same file overwrites it).
Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

namespace detail {

// Creates or truncates the file and writes all the bytes to it; the error is the system's.
Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace detail

}  // namespace kelvaro
