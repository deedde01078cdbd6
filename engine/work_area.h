#pragma once

// The work area .kelva-update inside an install folder: its paths and its chunk store.

#include <filesystem>

#include "base/result.h"
#include "format/chunk_store.h"
#include "format/validate_manifest.h"

namespace kelvaro {

// The work area `.kelva-update` inside an install folder holds everything the engine writes
// there besides the application's own files. These functions join a path and touch no disk.
std::filesystem::path work_dir(const std::filesystem::path& install_dir);
std::filesystem::path installed_json_path(const std::filesystem::path& install_dir);
std::filesystem::path staging_tree_dir(const std::filesystem::path& install_dir);
std::filesystem::path staged_updater_path(const std::filesystem::path& install_dir);
std::filesystem::path backup_dir(const std::filesystem::path& install_dir);
std::filesystem::path chunk_store_path(const std::filesystem::path& install_dir);

// The work area's chunk store at chunk_store_path, its folders created when missing.
Result<ChunkStore> chunk_store_dir(const std::filesystem::path& install_dir);

// Name of the work area folder, skipped by the verifier's walk.
inline constexpr const char* work_dir_name = ".kelva-update";
static_assert(std::string_view(work_dir_name) == work_area_name);

// Removes a folder with everything in it (a symbolic link is removed itself); ignores errors.
void remove_dir_quiet(const std::filesystem::path& path) noexcept;
// Removes one file; ignores errors.
void remove_file_quiet(const std::filesystem::path& path) noexcept;

}  // namespace kelvaro
