/*
 * Finds, reads and writes the updater's settings, and works out the base folders from the
 * environment. At startup the path is resolved first, then the file is read and parsed, and a
 * failure on the way ends in default settings instead of an error. Saving reports its failures to
 * the caller, and turns the settings into text before it touches the disk.
 */
#include "engine/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "base/env.h"
#include "base/home_folders.h"
#include "base/log.h"
#include "base/small_file.h"
#include "format/atomic_write.h"
#include "format/json_records.h"
#include "format/json_writer.h"

namespace kelvaro {

namespace {

constexpr std::string_view kHomeMissing = "HOME environment variable is not set";

// A relative value is refused because it would resolve against whatever the current folder happens
// to be.
bool usable_base(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

// Nothing at all at the path, not even a link.
bool is_absent(const std::filesystem::path& path) {
  // lstat looks at the link itself, so a link whose target is gone counts as present and
  // load_config warns about it. ENOTDIR covers a path where a parent is a plain file.
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Result<Config> read_config_json(std::string_view bytes) {
  return read_json_document<Config>(bytes);
}

LoadedConfig load_config(const std::filesystem::path& path) {
  const auto unreadable = [&](const std::string& why) {
    return LoadedConfig{Config::defaults(), fmt::format("config {} unreadable ({}); using defaults",
                                                        path.string(), why)};
  };
  // The user's own folder: a link there (a dotfile manager's) is followed, but only a regular
  // file of a sensible size is read, and a pipe never holds the start.
  auto bytes = read_small_file(path, config_json_limit, Links::follow);
  if (!bytes) {
    if (is_absent(path)) return {Config::defaults(), std::nullopt};  // a first start
    return unreadable(bytes.error());
  }
  auto config = read_config_json(*bytes);
  if (!config) return unreadable(config.error());
  return {std::move(*config), std::nullopt};
}

Status save_config(const std::filesystem::path& path, const Config& config) {
  // Checked on the path's raw bytes, since a Linux path may hold bytes that JSON text can't carry.
  if (config.install_dir && !is_valid_utf8(config.install_dir->native())) {
    return fail("serialize config: path contains invalid UTF-8 characters");
  }
  auto text = write_json_pretty(to_json_value(config));
  if (!text) return fail(fmt::format("serialize config: {}", text.error()));
  // Under another user's home, only into that user's own folders.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // The folder is created if needed and held open, so the write below goes by descriptor and bare
  // file name instead of resolving the whole path again.
  auto dir = HomeFolders::of_process().open(folder, /*make=*/true);
  if (!dir && dir.error().stopped()) {
    return fail(fmt::format("not writing {}: {}", path.string(), dir.error().stop));
  }
  if (!dir) return fail(fmt::format("create dir {}: {}", folder.string(), dir.error().text()));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  return write_atomic_at(dir->get(), path.filename().native(), bytes, path);
}

Result<std::filesystem::path> xdg_base_dir(const std::optional<std::string>& xdg,
                                           const std::optional<std::string>& home,
                                           const std::filesystem::path& suffix) {
  // The suffix belongs to the HOME fallback only: with ".config", an XDG value of "/x" gives "/x",
  // while a HOME of "/home/u" gives "/home/u/.config".
  if (usable_base(xdg)) return std::filesystem::path(*xdg);
  if (usable_base(home)) return std::filesystem::path(*home) / suffix;
  return fail(std::string(kHomeMissing));
}

Result<std::filesystem::path> config_dir() {
  auto base = xdg_base_dir(read_env_var("XDG_CONFIG_HOME"), read_env_var("HOME"), ".config");
  if (!base) return base;
  return *base / "Kelvaro";
}

Result<std::filesystem::path> updater_config_dir() {
  auto dir = config_dir();
  if (!dir) return dir;
  return *dir / "updater";
}

Result<std::filesystem::path> config_json_path() {
  auto dir = updater_config_dir();
  if (!dir) return dir;
  return *dir / "config.json";
}

Result<std::filesystem::path> data_dir() {
  return xdg_base_dir(read_env_var("XDG_DATA_HOME"), read_env_var("HOME"), ".local/share");
}

Config load_startup_config() {
  auto path = config_json_path();
  // With no usable base folder the defaults are returned without a warning.
  if (!path) return Config::defaults();
  auto loaded = load_config(*path);
  if (loaded.warning) log_warn(*loaded.warning);
  return std::move(loaded.config);
}

}  // namespace kelvaro
