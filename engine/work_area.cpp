/*
 * Gives the work area's places as full paths and makes its folders on disk. The path functions
 * only join names, while the two that create folders work below the install folder's open
 * descriptor and use the joined path to name the folder in errors.
 */
#include "engine/work_area.h"

#include <fmt/format.h>

#include "base/no_follow.h"

namespace kelvaro {

namespace fs = std::filesystem;

fs::path work_dir(const fs::path& install_dir) {
  return install_dir / work_area_name;
}

fs::path installed_json_path(const fs::path& install_dir) {
  return install_dir / installed_json_rel;
}

fs::path staging_tree_dir(const fs::path& install_dir) {
  return install_dir / staging_tree_rel;
}

fs::path staged_updater_path(const fs::path& install_dir) {
  return install_dir / staged_updater_rel;
}

fs::path apply_journal_path(const fs::path& install_dir) {
  return install_dir / apply_journal_rel;
}

fs::path chunk_store_path(const fs::path& install_dir) {
  return install_dir / chunk_store_rel;
}

Result<UniqueFd> make_work_folder(const InstallFolder& folder, std::string_view rel) {
  auto fd = make_dirs_below(folder.fd(), rel, /*replace=*/true);
  if (!fd) {
    return fail(fmt::format("create dir {}: {}", (folder.path() / rel).string(),
                            os_error_text(fd.error())));
  }
  return std::move(*fd);
}

Result<ChunkStore> chunk_store_dir(const InstallFolder& folder) {
  const fs::path root = chunk_store_path(folder.path());
  auto store = make_dirs_below(folder.fd(), chunk_store_rel, /*replace=*/true);
  if (!store) {
    return fail(
        fmt::format("create chunk store {}: {}", root.string(), os_error_text(store.error())));
  }
  // The store takes over the open descriptor together with its path, so `store` is spent after
  // this.
  return chunk_store_at(root, std::move(*store));
}

// The result is dropped, so a caller that needs the folder gone must check for itself. Being
// noexcept, an exception from remove_tree would end the program.
void remove_dir_quiet(const fs::path& path) noexcept {
  (void)remove_tree(path);
}

}  // namespace kelvaro
