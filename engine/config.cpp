#include "engine/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "format/atomic_write.h"
#include "format/json_reader.h"
#include "format/json_writer.h"
#include "format/unique_fd.h"

namespace kelvaro {

namespace {

constexpr std::string_view kHomeMissing = "HOME environment variable is not set";

bool usable_base(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

Status read_json(JsonReader& r, Config& c) {
  return read_json_record(
      r, "Config",
      {json_defaulted("schema", c.schema), json_defaulted("channel", c.channel),
       json_defaulted("install_dir", c.install_dir), json_defaulted("lang", c.lang),
       json_defaulted("skipped_build", c.skipped_build)});
}

// The whole file, or none when it cannot be read (a folder, a missing file, no permission).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<Config> read_config_json(std::string_view bytes) {
  JsonReader r(bytes);
  Config config = Config::defaults();
  if (Status s = read_json(r, config); !s) return fail(std::move(s.error()));
  if (Status s = r.finish(); !s) return fail(std::move(s.error()));
  return config;
}

LoadedConfig load_config(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return {Config::defaults(), std::nullopt};
  auto config = read_config_json(*bytes);
  if (!config) {
    return {Config::defaults(), fmt::format("config {} unreadable ({}); using defaults",
                                            path.string(), config.error())};
  }
  return {std::move(*config), std::nullopt};
}

Status save_config(const std::filesystem::path& path, const Config& config) {
  if (config.install_dir && !is_valid_utf8(config.install_dir->native())) {
    return fail("serialize config: path contains invalid UTF-8 characters");
  }
  nlohmann::ordered_json doc;
  doc["schema"] = config.schema;
  doc["channel"] = config.channel;
  doc["install_dir"] = json_opt(config.install_dir);
  doc["lang"] = json_opt(config.lang);
  doc["skipped_build"] = json_opt(config.skipped_build);
  auto text = write_json_pretty(doc);
  if (!text) return fail(fmt::format("serialize config: {}", text.error()));
  return write_atomic(path, *text);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> read_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> xdg_base_dir(const std::optional<std::string>& xdg,
                                           const std::optional<std::string>& home,
                                           const std::filesystem::path& suffix) {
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

}  // namespace kelvaro
