#pragma once

// The work area .kelva-update inside an install folder: its places and its chunk store.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/install_folder.h"
#include "format/chunk_store.h"
#include "format/work_area_name.h"

namespace kelvaro {

namespace detail {

// `work_area_name` + "/" + `rest`, built when compiling, so that every place of the work area
// follows the one name.
template <std::size_t N>
struct WorkAreaPlace {
  static constexpr std::size_t prefix = std::string_view(work_area_name).size();
  std::array<char, prefix + N> text{};  // N counts the literal's NUL, which "/" takes over
  consteval WorkAreaPlace(const char (&rest)[N]) {
    std::size_t i = 0;
    for (const char c : std::string_view(work_area_name)) text[i++] = c;
    text[i++] = '/';
    for (std::size_t j = 0; j + 1 < N; ++j) text[i++] = rest[j];
  }
  constexpr std::string_view view() const { return {text.data(), text.size()}; }
};

}  // namespace detail

// The file names in the work area of the installed record and of the journal.
inline constexpr char installed_json_name[] = "installed.json";
inline constexpr char apply_journal_name[] = "apply-journal";

// The places of the work area relative to the install folder, reached from its descriptor.
inline constexpr detail::WorkAreaPlace installed_json_place(installed_json_name);
inline constexpr detail::WorkAreaPlace staging_tree_place("staging/tree");
inline constexpr detail::WorkAreaPlace staged_updater_place("staging/kelvaro-updater.new");
inline constexpr detail::WorkAreaPlace chunk_store_place("staging/chunks");
inline constexpr detail::WorkAreaPlace backup_place("backup");
inline constexpr detail::WorkAreaPlace apply_journal_place(apply_journal_name);
inline constexpr std::string_view installed_json_rel = installed_json_place.view();
inline constexpr std::string_view staging_tree_rel = staging_tree_place.view();
inline constexpr std::string_view staged_updater_rel = staged_updater_place.view();
inline constexpr std::string_view chunk_store_rel = chunk_store_place.view();
inline constexpr std::string_view backup_rel = backup_place.view();
inline constexpr std::string_view apply_journal_rel = apply_journal_place.view();

// The same places joined to the install folder's path, for the texts that name them. These
// join a path and touch no disk.
std::filesystem::path work_dir(const std::filesystem::path& install_dir);
std::filesystem::path installed_json_path(const std::filesystem::path& install_dir);
std::filesystem::path staging_tree_dir(const std::filesystem::path& install_dir);
std::filesystem::path staged_updater_path(const std::filesystem::path& install_dir);
std::filesystem::path apply_journal_path(const std::filesystem::path& install_dir);
std::filesystem::path chunk_store_path(const std::filesystem::path& install_dir);

// The work area's chunk store (chunk_store_rel), its folders made when missing. The error is
// "create chunk store {folder}: {os error}".
Result<ChunkStore> chunk_store_dir(const InstallFolder& folder);

// A folder of the work area (`rel` below the install folder), made when missing. Whatever is
// no folder where one of its folders belongs (a link, a file) is removed, itself, and a
// folder made in its place, so nothing written there can land outside. The error is
// "create dir {folder}: {os error}".
Result<UniqueFd> make_work_folder(const InstallFolder& folder, std::string_view rel);

// Removes a folder with everything in it (a symbolic link is removed itself); ignores errors.
void remove_dir_quiet(const std::filesystem::path& path) noexcept;

}  // namespace kelvaro
