#include "engine/locate.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/small_file.h"
#include "base/utf8.h"
#include "engine/apply_journal.h"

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
  // An apply interrupted between the two moves of the binary's replacement leaves it in the
  // backup folder: the journal still marks the folder, and recovery brings the binary back.
  return has_app_binary(dir) || has_apply_journal(dir);
}

std::optional<fs::path> install_dir_candidate(const fs::path& dir) {
  if (!is_installation(dir) || is_source_tree(dir)) return std::nullopt;
  return dir;
}

Result<fs::path> find_install(const Config& config, const std::optional<fs::path>& target) {
  if (target) {
    if (is_source_tree(*target)) {
      return fail(
          fmt::format("{} is the Kelvaro source tree — installing/updating here is forbidden",
                      target->string()));
    }
    if (is_installation(*target)) return *target;
    return fail(
        fmt::format("--target {} is not a Kelvaro install (no {})", target->string(), kAppBinary));
  }
  if (config.install_dir) {
    if (auto dir = install_dir_candidate(*config.install_dir)) return *dir;
  }
  for (const auto& candidate : default_candidates()) {
    if (auto dir = install_dir_candidate(candidate)) return *dir;
  }
  return fail("Kelvaro install not found (config, registry, default paths); pass --target <dir>");
}

Result<fs::path> install_from_exe_dir(const Config& config, const std::optional<fs::path>& target) {
  if (auto dir = exe_dir()) {
    if (is_installation(*dir)) return *dir;
  }
  return find_install(config, target);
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
