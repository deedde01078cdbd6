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

// Replaces the file at `path` so that a reader sees either the old or the new content, also
// after a power cut: the bytes go to append_tmp_suffix(path) first (made afresh, never
// through a link; a stale file or link of that name goes first), are synced, and the file is
// renamed over the path, after which the folder is synced. Missing parent folders are
// created. A failed step leaves the target as it was and removes the temporary file.
Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_atomic of the entry `name` of the open folder `dir`; `path` names it in error texts.
Status write_atomic_at(int dir, std::string_view name, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& path);

namespace detail {

// Makes the new file `name` in `dir` (O_EXCL, never through a link, after removing a stale
// file or link of that name; given to the folder's owner as give_to_folder_owner does),
// writes all the bytes and syncs them when `sync` is set; the error is the system's. A failure
// removes what it made.
Status write_new_file_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes,
                         bool sync);

}  // namespace detail

}  // namespace kelvaro
