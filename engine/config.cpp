#include "engine/config.h"

#include <cstdlib>

namespace kelvaro {

namespace {

constexpr std::string_view kHomeMissing = "HOME environment variable is not set";

bool usable_base(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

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
