#include "engine/installed_record.h"

#include "base/file_io.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/validate_manifest.h"

namespace kelvaro {

std::optional<Manifest> read_installed(const std::filesystem::path& install_dir) {
  auto bytes = read_whole_file(installed_json_path(install_dir));
  if (!bytes) return std::nullopt;
  auto manifest = read_manifest_json(*bytes);
  if (!manifest || !validate_manifest(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

Status write_installed(const std::filesystem::path& install_dir, const Manifest& manifest) {
  auto json = write_manifest_pretty(manifest);
  if (!json) return forward_error(json);
  return write_atomic(installed_json_path(install_dir), *json);
}

}  // namespace kelvaro
