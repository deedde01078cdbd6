#pragma once

// The updater's configuration file, config.json, and the folders it and the application use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "base/utf8.h"  // is_valid_utf8, which the config writer applies to paths
#include "format/json_fields.h"

namespace kelvaro {

// The updater's own settings, `config.json`. Field order is the key order of the file.
struct Config {
  std::uint32_t schema = 1;  // read and written, never compared
  std::string channel = "stable";
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::string> lang;
  std::optional<std::uint64_t> skipped_build;

  static Config defaults() { return Config{}; }
  bool operator==(const Config&) const = default;
};

// Every key may be absent and keeps its default then.
template <>
struct JsonRecord<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple(
      json_defaulted("schema", &Config::schema), json_defaulted("channel", &Config::channel),
      json_defaulted("install_dir", &Config::install_dir), json_defaulted("lang", &Config::lang),
      json_defaulted("skipped_build", &Config::skipped_build));
};

// A loaded configuration and the warning the caller logs, when the file was unreadable.
struct LoadedConfig {
  Config config;
  std::optional<std::string> warning;
};

// Reads a `Config` document by the common record-reading rules (unknown keys ignored, every
// key optional, wrong types refused, array form with trailing defaults).
Result<Config> read_config_json(std::string_view bytes);

// The largest config.json read; the file holds five short values, and a larger one counts as
// damaged.
inline constexpr std::uint64_t config_json_limit = std::uint64_t{1} << 20;

// Never fails: a missing file gives the defaults silently; one that cannot be read (no regular
// file, larger than config_json_limit, no permission) or does not parse gives the defaults and
// the warning "config {} unreadable ({}); using defaults" with the reason.
LoadedConfig load_config(const std::filesystem::path& path);

// config.json as every start reads it: load_config of config_json_path(), its warning logged;
// the defaults when there is no path for it.
Config load_startup_config();

// The platform a run works for unless --platform names another.
inline constexpr const char* default_platform = "linux-x64";

// Pretty JSON (two-space indent) plus one newline, written atomically. An `install_dir` that
// is not valid UTF-8 fails with "serialize config: path contains invalid UTF-8 characters".
// Under another user's home only into that user's own folders (HomeFolders); a folder of
// another user's on the way fails with "not writing {path}: {why}".
Status save_config(const std::filesystem::path& path, const Config& config);

// The XDG variable's value when it is set, not empty and absolute; else `home` joined with
// `suffix` when `home` is set, not empty and absolute; else the error
// "HOME environment variable is not set".
Result<std::filesystem::path> xdg_base_dir(const std::optional<std::string>& xdg,
                                           const std::optional<std::string>& home,
                                           const std::filesystem::path& suffix);

// Locations, read from the environment at each call (nothing is cached).
// `Kelvaro` in XDG_CONFIG_HOME, or in `.config` under HOME.
Result<std::filesystem::path> config_dir();
// `config_dir` joined with `updater`.
Result<std::filesystem::path> updater_config_dir();
// `updater_config_dir` joined with `config.json`.
Result<std::filesystem::path> config_json_path();
// XDG_DATA_HOME, or `.local/share` under HOME, with nothing appended.
Result<std::filesystem::path> data_dir();

}  // namespace kelvaro
