#include "engine/locate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/small_file.h"
#include "base/utf8.h"
#include "engine/apply_journal.h"
#include "engine/installed_record.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppBinary = "kelvaro";
constexpr std::string_view kDevelopmentMarker = "_is_development_1e71af22_507d_";
// The largest .gitignore read when looking for the marker.
constexpr std::uint64_t gitignore_limit = std::uint64_t{1} << 20;

std::vector<fs::path> default_candidates() {
  std::vector<fs::path> candidates;
  if (auto data = data_dir()) candidates.push_back(*data / "Kelvaro");
  candidates.emplace_back("/opt/Kelvaro");
  return candidates;
}

// The non-empty components of the normalised path ("a/b/" ends in an empty one).
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::optional<fs::path> exe_dir() {
  auto exe = current_exe();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace

std::optional<fs::path> has_app_binary(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_regular_file(dir / kAppBinary, ec)) return dir;
  return std::nullopt;
}

bool is_source_tree(const fs::path& dir) {
  // Any folder's owner may have put anything there: no link is followed, no pipe waited on,
  // and a file too large for a real .gitignore counts as unreadable.
  auto text = read_small_file(dir / ".gitignore", gitignore_limit, Links::refuse);
  return text && is_valid_utf8(*text) && text->find(kDevelopmentMarker) != std::string::npos;
}

bool is_installation(const fs::path& dir) {
  if (has_app_binary(dir)) return true;
  // An apply interrupted between the two moves of the binary's replacement leaves it in the
  // backup folder; the record of the build installed there still lists it, and recovery
  // brings it back. A leftover journal in any other folder (a home folder) makes none.
  if (!has_apply_journal(dir)) return false;
  const auto opened = open_folder(dir);
  const auto record = read_installed(opened ? opened->get() : -1);
  return record && std::ranges::any_of(record->files, [](const FileEntry& file) {
           return file.path == kAppBinary;
         });
}

Result<fs::path> resolve_install_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), os_error_text(ec.value())));
  resolved = resolved.lexically_normal();
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

namespace {

// The resolved form of a protected folder, none when it cannot be determined.
std::optional<fs::path> protected_folder(const Result<fs::path>& dir) {
  if (!dir || !dir->is_absolute()) return std::nullopt;
  return value_or_none(resolve_install_dir(*dir));
}

Result<fs::path> xdg_folder(const char* variable, const char* suffix) {
  return xdg_base_dir(read_env_var(variable), read_env_var("HOME"), suffix);
}

std::optional<std::string> refusal_reason(const fs::path& dir) {
  if (!dir.has_relative_path()) return "the root folder";
  if (auto home = read_env_var("HOME")) {
    const auto resolved = protected_folder(fs::path(*home));
    if (resolved && path_starts_with(*resolved, dir)) return "the home folder or a folder above it";
  }
  const std::pair<const char*, Result<fs::path>> bases[] = {
      {"config", xdg_folder("XDG_CONFIG_HOME", ".config")},
      {"data", data_dir()},
      {"cache", xdg_folder("XDG_CACHE_HOME", ".cache")},
      {"state", xdg_folder("XDG_STATE_HOME", ".local/state")},
      {"runtime", xdg_folder("XDG_RUNTIME_DIR", "")},
  };
  for (const auto& [name, base] : bases) {
    const auto resolved = protected_folder(base);
    if (resolved && *resolved == dir) return fmt::format("the XDG {} folder", name);
  }
  for (const auto& held : {config_dir(), config_json_path()}) {
    const auto resolved = protected_folder(held);
    if (resolved && path_starts_with(*resolved, dir)) {
      return fmt::format("a folder holding Kelvaro's settings {}", resolved->string());
    }
  }
  return std::nullopt;
}

Result<fs::path> accepted(const fs::path& dir) {
  auto resolved = resolve_install_dir(dir);
  if (!resolved) return resolved;
  if (auto reason = refused_install_dir(*resolved)) return fail(std::move(*reason));
  return resolved;
}

}  // namespace

std::optional<std::string> refused_install_dir(const fs::path& dir) {
  auto reason = refusal_reason(dir);
  if (!reason) return std::nullopt;
  return fmt::format("{} cannot hold a Kelvaro installation: it is {}", dir.string(), *reason);
}

std::optional<fs::path> install_dir_candidate(const fs::path& dir) {
  auto resolved = accepted(dir);
  if (!resolved || !is_installation(*resolved) || is_source_tree(*resolved)) return std::nullopt;
  return *resolved;
}

Result<fs::path> find_install(const Config& config, const std::optional<fs::path>& target) {
  if (target) {
    if (is_source_tree(*target)) {
      return fail(
          fmt::format("{} is the Kelvaro source tree — installing/updating here is forbidden",
                      target->string()));
    }
    auto dir = accepted(*target);
    if (!dir || is_installation(*dir)) return dir;
    return fail(
        fmt::format("--target {} is not a Kelvaro install (no {})", target->string(), kAppBinary));
  }
  if (config.install_dir) {
    // A configured folder that may hold no installation is named, never passed over for
    // another: the user learns why it is not used.
    auto dir = accepted(*config.install_dir);
    if (!dir) return dir;
    if (auto found = install_dir_candidate(*dir)) return *found;
  }
  for (const auto& candidate : default_candidates()) {
    if (auto dir = install_dir_candidate(candidate)) return *dir;
  }
  return fail("Kelvaro install not found (config, registry, default paths); pass --target <dir>");
}

Result<fs::path> install_from_exe_dir(const Config& config, const std::optional<fs::path>& target) {
  if (auto dir = exe_dir()) {
    auto resolved = accepted(*dir);
    if (resolved && is_installation(*resolved)) return resolved;
  }
  return find_install(config, target);
}

void remember_install_dir(Config& config, const fs::path& install) {
  if (config.install_dir && same_folder(*config.install_dir, install)) return;
  config.install_dir = install;
  auto config_path = config_json_path();
  if (!config_path) {
    log_warn("could not resolve config path: {}", config_path.error());
    return;
  }
  if (auto saved = save_config(*config_path, config); !saved) {
    log_warn("could not persist install_dir: {}", saved.error());
  }
}

fs::path default_install_dir() {
  if (auto data = data_dir()) return *data / "Kelvaro";
  if (auto dir = exe_dir()) return *dir;
  return fs::path("Kelvaro");
}

Result<fs::path> current_exe() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(last_os_error());
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  const auto whole = components(path);
  const auto prefix = components(base);
  if (prefix.size() > whole.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (whole[i] != prefix[i]) return false;
  }
  return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  const auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const std::string& s = part.native();
      if (s.empty() || (s == "." && !out.empty())) continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

bool exe_inside_dir(const fs::path& dir) {
  const auto folder = exe_dir();
  if (!folder) return false;
  // The kernel reports the resolved path, so the folder is resolved the same way; a folder that
  // cannot be resolved is compared as written, made absolute.
  std::error_code ec;
  fs::path base = fs::weakly_canonical(dir, ec);
  if (ec) {
    base = fs::absolute(dir, ec);
    if (ec) return false;
  }
  return path_starts_with(*folder, base);
}

}  // namespace kelvaro
