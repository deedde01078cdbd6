#include "engine/installed_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/no_follow.h"
#include "base/small_file.h"
#include "engine/install_folder.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace {

// The whole of the regular file installed.json below the install folder, reached without
// following a link, read within its cap.
std::optional<std::string> read_record_bytes(int install_fd) {
  if (install_fd < 0) return std::nullopt;
  auto fd = open_below(install_fd, installed_json_rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::nullopt;
  if (!small_file_size(fd->get(), installed_json_limit)) return std::nullopt;
  auto bytes = read_all_capped(fd->get(), installed_json_limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The record below the open folder `install_fd` (-1 for none).
std::optional<Manifest> read_installed_below(int install_fd) {
  auto bytes = read_record_bytes(install_fd);
  if (!bytes) return std::nullopt;
  auto manifest = read_manifest_json(*bytes);
  if (!manifest || !validate_manifest(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

std::optional<InstalledRecord> InstalledRecord::open(const InstallFolder& folder) {
  auto bytes = read_record_bytes(folder.fd());
  if (!bytes) return std::nullopt;
  auto outline = read_manifest_outline_json(*bytes);
  if (!outline || !validate_manifest(*outline)) return std::nullopt;
  InstalledBuild build{.build = outline->build, .version = std::move(outline->version)};
  return InstalledRecord(std::move(*bytes), std::move(build));
}

std::optional<Manifest> InstalledRecord::read() const {
  // The outline was read by the same rules and validated by the same checks.
  auto manifest = read_manifest_json(bytes_);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<Manifest> read_installed(const InstallFolder& folder) {
  return read_installed_below(folder.fd());
}

std::optional<Manifest> read_installed_in(const std::filesystem::path& dir) {
  const auto opened = open_folder(dir);
  return read_installed_below(opened ? opened->get() : -1);
}

Status write_installed(const InstallFolder& folder, const Manifest& manifest) {
  auto json = write_manifest_pretty(manifest);
  if (!json) return forward_error(json);
  auto work = make_work_folder(folder, work_area_name);
  if (!work) return forward_error(work);
  // Nothing of ours makes a folder in the record's place; left there, it would fail this write
  // and with it the finishing of every update from now on. A link or a file is replaced anyway.
  if (auto entry = lstat_below(work->get(), installed_json_name);
      entry && S_ISDIR(entry->st_mode)) {
    (void)remove_tree_at(work->get(), installed_json_name, StayOn{folder.fd()});
  }
  return write_atomic_at(
      work->get(), installed_json_name,
      std::span(reinterpret_cast<const std::uint8_t*>(json->data()), json->size()),
      installed_json_path(folder.path()));
}

}  // namespace kelvaro
