#include "engine/work_area.h"

#include <system_error>

namespace kelvaro {

namespace fs = std::filesystem;

fs::path work_dir(const fs::path& install_dir) {
  return install_dir / work_dir_name;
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

fs::path chunk_store_path(const fs::path& install_dir) {
  return work_dir(install_dir) / "staging" / "chunks";
}

Result<ChunkStore> chunk_store_dir(const fs::path& install_dir) {
  return create_chunk_store(chunk_store_path(install_dir));
}

void remove_dir_quiet(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void remove_file_quiet(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace kelvaro
