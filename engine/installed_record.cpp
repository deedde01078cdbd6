#include "engine/installed_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/mapped_file.h"
#include "base/no_follow.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace {

// The whole regular file `rel` below the install folder, reached without following a link.
std::optional<MappedFile> read_work_file(int install_fd, std::string_view rel) {
  auto fd = open_below(install_fd, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::nullopt;
  // installed.json is only ever replaced by a rename, so it can be mapped.
  auto file = MappedFile::open(fd->get(), installed_json_limit);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<MappedFile> read_work_file(const std::filesystem::path& install_dir,
                                         std::string_view rel) {
  auto install = open_folder(install_dir);
  if (!install) return std::nullopt;
  return read_work_file(install->get(), rel);
}

// The record in the bytes of installed.json, when they parse and validate.
std::optional<Manifest> parse_installed(std::optional<MappedFile> file) {
  if (!file) return std::nullopt;
  auto manifest = read_manifest_json(file->bytes());
  if (!manifest || !validate_manifest(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

std::optional<InstalledRecord> InstalledRecord::open(const std::filesystem::path& install_dir) {
  auto file = read_work_file(install_dir, installed_json_rel);
  if (!file) return std::nullopt;
  auto outline = read_manifest_outline_json(file->bytes());
  if (!outline || !validate_manifest(*outline)) return std::nullopt;
  InstalledBuild build{.build = outline->build, .version = std::move(outline->version)};
  return InstalledRecord(std::move(*file), std::move(build));
}

std::optional<Manifest> InstalledRecord::read() const {
  // The outline was read by the same rules and validated by the same checks.
  auto manifest = read_manifest_json(file_.bytes());
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<Manifest> read_installed(const std::filesystem::path& install_dir) {
  return parse_installed(read_work_file(install_dir, installed_json_rel));
}

std::optional<Manifest> read_installed(int install_fd) {
  return parse_installed(read_work_file(install_fd, installed_json_rel));
}

std::optional<InstalledBuild> read_installed_build(const std::filesystem::path& install_dir) {
  auto record = InstalledRecord::open(install_dir);
  if (!record) return std::nullopt;
  return record->build();
}

Status write_installed(const std::filesystem::path& install_dir, const Manifest& manifest) {
  auto json = write_manifest_pretty(manifest);
  if (!json) return forward_error(json);
  auto install = open_install_dir(install_dir);
  if (!install) return forward_error(install);
  auto work = make_work_folder(install->get(), install_dir, work_area_name);
  if (!work) return forward_error(work);
  // Nothing of ours makes a folder in the record's place; left there, it would fail this write
  // and with it the finishing of every update from now on. A link or a file is replaced anyway.
  if (auto entry = lstat_below(work->get(), "installed.json"); entry && S_ISDIR(entry->st_mode)) {
    (void)remove_tree_at(work->get(), "installed.json");
  }
  return write_atomic_at(
      work->get(), "installed.json",
      std::span(reinterpret_cast<const std::uint8_t*>(json->data()), json->size()),
      installed_json_path(install_dir));
}

}  // namespace kelvaro
