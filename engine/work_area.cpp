#include "engine/work_area.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/no_follow.h"

namespace kelvaro {

namespace fs = std::filesystem;

fs::path work_dir(const fs::path& install_dir) {
  return install_dir / work_area_name;
}

fs::path installed_json_path(const fs::path& install_dir) {
  return work_dir(install_dir) / "installed.json";
}

fs::path staging_tree_dir(const fs::path& install_dir) {
  return work_dir(install_dir) / "staging" / "tree";
}

fs::path staged_updater_path(const fs::path& install_dir) {
  return work_dir(install_dir) / "staging" / "kelvaro-updater.new";
}

fs::path backup_dir(const fs::path& install_dir) {
  return work_dir(install_dir) / "backup";
}

fs::path apply_journal_path(const fs::path& install_dir) {
  return work_dir(install_dir) / apply_journal_name;
}

fs::path chunk_store_path(const fs::path& install_dir) {
  return work_dir(install_dir) / "staging" / "chunks";
}

Result<UniqueFd> open_install_dir(const fs::path& install_dir) {
  auto fd = open_folder(install_dir);
  if (!fd) return fail(fmt::format("open {}: {}", install_dir.string(), os_error_text(fd.error())));
  return std::move(*fd);
}

Result<UniqueFd> make_work_folder(int install_fd, const fs::path& install_dir,
                                  std::string_view rel) {
  auto fd = make_dirs_below(install_fd, rel, /*replace=*/true);
  if (!fd) {
    return fail(
        fmt::format("create dir {}: {}", (install_dir / rel).string(), os_error_text(fd.error())));
  }
  return std::move(*fd);
}

Result<ChunkStore> chunk_store_dir(const fs::path& install_dir) {
  const fs::path root = chunk_store_path(install_dir);
  // A fresh installation starts with a folder that may not exist yet.
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  auto install = open_folder(install_dir);
  if (!install) {
    return fail(
        fmt::format("create chunk store {}: {}", root.string(), os_error_text(install.error())));
  }
  auto store = make_dirs_below(install->get(), chunk_store_rel, /*replace=*/true);
  if (!store) {
    return fail(
        fmt::format("create chunk store {}: {}", root.string(), os_error_text(store.error())));
  }
  return chunk_store_at(root, std::move(*store));
}

void remove_dir_quiet(const fs::path& path) noexcept {
  (void)remove_tree(path);
}

void remove_file_quiet(const fs::path& path) noexcept {
  ::unlink(path.c_str());
}

}  // namespace kelvaro
