#pragma once

// The work area .kelva-update inside an install folder: its paths and its chunk store.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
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
// The on-disk journal of an apply in progress.
std::filesystem::path apply_journal_path(const std::filesystem::path& install_dir);
std::filesystem::path chunk_store_path(const std::filesystem::path& install_dir);

// The work area's chunk store at chunk_store_path, its folders created when missing.
Result<ChunkStore> chunk_store_dir(const std::filesystem::path& install_dir);

// The same places relative to the install folder, for the calls that reach them from its
// descriptor without following links.
inline constexpr std::string_view installed_json_rel = ".kelva-update/installed.json";
inline constexpr std::string_view staging_tree_rel = ".kelva-update/staging/tree";
inline constexpr std::string_view staged_updater_rel = ".kelva-update/staging/kelvaro-updater.new";
inline constexpr std::string_view chunk_store_rel = ".kelva-update/staging/chunks";
inline constexpr std::string_view backup_rel = ".kelva-update/backup";
inline constexpr std::string_view apply_journal_name = "apply-journal";

// The install folder, opened (the links of its own path followed: it is the folder the user
// chose). The error is "open {folder}: {os error}".
Result<UniqueFd> open_install_dir(const std::filesystem::path& install_dir);

// A folder of the work area (`rel` below the install folder), made when missing. Whatever is
// no folder where one of its folders belongs (a link, a file) is removed, itself, and a
// folder made in its place, so nothing written there can land outside. The error is
// "create dir {folder}: {os error}".
Result<UniqueFd> make_work_folder(int install_fd, const std::filesystem::path& install_dir,
                                  std::string_view rel);

// Removes a folder with everything in it (a symbolic link is removed itself); ignores errors.
void remove_dir_quiet(const std::filesystem::path& path) noexcept;
// Removes one file; ignores errors.
void remove_file_quiet(const std::filesystem::path& path) noexcept;

}  // namespace kelvaro
