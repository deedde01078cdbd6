#include "engine/locate.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "engine/apply_journal.h"
#include "engine/install_folder.h"
#include "engine/installed_record.h"
#include "format/work_area_name.h"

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
  const auto record = read_installed_in(dir);
  return record && std::ranges::any_of(record->files, [](const FileEntry& file) {
           return file.path == kAppBinary;
         });
}

bool is_installation_to_remove(const fs::path& dir) {
  // Every installation that counts by its journal and record has that record: the record is
  // read once.
  if (has_app_binary(dir) || read_installed_in(dir)) return true;
  std::error_code ec;
  const fs::path work = dir / work_area_name;
  return fs::is_directory(fs::symlink_status(work, ec)) && fs::is_empty(work, ec) && !ec;
}

Result<fs::path> resolve_install_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(absolute_folder(dir), ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), os_error_text(ec.value())));
  resolved = resolved.lexically_normal();
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

fs::path resolved_or_given(const fs::path& dir) {
  return value_or_none(resolve_install_dir(dir)).value_or(dir);
}

namespace {

// A folder's metadata, links followed, whose identity (same_entry) is the same for every name
// it has, a bind mount of it included.
std::optional<struct stat> folder_id(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_folder(const std::optional<struct stat>& found, const struct stat& id) {
  return found && same_entry(*found, id);
}

// The folder `dir` (resolved) with its identity, when it exists, compared with protected ones.
// An existing folder is compared by identity; one that does not exist yet by its resolved
// path, since it is created where that path leads.
class Candidate {
 public:
  explicit Candidate(const fs::path& dir) : dir_(dir), id_(folder_id(dir)) {}

  // Whether it is the folder `held`.
  bool is(const fs::path& held) const {
    const auto resolved = protected_folder(held);
    if (!resolved) return false;
    return id_ ? is_folder(folder_id(*resolved), *id_) : *resolved == dir_;
  }

  // Whether it is the folder `held` or one above it.
  bool holds(const fs::path& held) const {
    const auto resolved = protected_folder(held);
    if (!resolved) return false;
    if (!id_) return path_starts_with(*resolved, dir_);
    for (fs::path folder = *resolved;; folder = folder.parent_path()) {
      if (is_folder(folder_id(folder), *id_)) return true;
      if (!folder.has_relative_path()) return false;
    }
  }

 private:
  // The resolved form of a protected folder, none when it cannot be determined.
  static std::optional<fs::path> protected_folder(const fs::path& dir) {
    if (!dir.is_absolute()) return std::nullopt;
    return value_or_none(resolve_install_dir(dir));
  }

  fs::path dir_;
  std::optional<struct stat> id_;
};

// The home of a password database entry as an absolute normal path ("/home/u": no empty, "."
// or ".." part), none when it is not absolute or is "/". Most are normal already and cost one
// copy.
std::optional<std::string> normal_home(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  const std::string_view text(dir);
  bool normal = true;
  for (std::size_t start = 1; normal && start <= text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    normal = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  std::string home = normal ? std::string(text) : fs::path(text).lexically_normal().string();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") return std::nullopt;
  return home;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A folder that holds homes of the password database, named as the homes name it.
struct HomesFolder {
  bool held = false;  // the candidate is it or a folder above it
  bool listed = false;
  bool unreadable = false;  // its listing could not be read through: any entry may be a link
  // Its entries that are links, or whose type its listing does not tell.
  std::set<std::string, std::less<>> links;

  // Whether its entry `name` may be a link; the folder is listed the first time.
  bool may_be_link(const std::string& path, std::string_view name) {
    if (!listed) list(path);
    return unreadable || links.contains(name);
  }

 private:
  // Read here rather than through list_entries, which keeps every name: of a folder of
  // 20,000 homes only the few links are wanted, and holding all the names costs a start 6 %.
  void list(const std::string& path) {
    listed = true;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, DirCloser> stream(fd ? ::fdopendir(fd.get()) : nullptr);
    if (!stream) {
      // Nothing exists in a folder that does not.
      unreadable = errno != ENOENT && errno != ENOTDIR;
      return;
    }
    fd.release();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) break;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) links.emplace(entry->d_name);
    }
    unreadable = errno != 0;
  }
};

// Whether the candidate is a home folder of the password database that exists, or a folder
// above one. The entries are compared by their paths, so that no entry costs a look at the
// disk of its own: the folder that holds a home is resolved and compared once for all the
// homes it holds, and listed once when it does not hold the candidate; a home itself is
// looked up only when it is a link there (it may name any folder) or bears the candidate's
// name, since a folder that is no mount has one name in its parent (a mount, a bind mount of
// a home say, is compared with every home). The entries of the candidate's owner and of root
// are compared in full.
bool holds_database_home(const Candidate& candidate, const fs::path& dir) {
  struct statx st {};
  // Nothing exists below a folder that does not.
  if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_UID, &st) != 0) return false;
  const bool mount = (st.stx_attributes & st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  for (const uid_t uid : {static_cast<uid_t>(st.stx_uid), uid_t{0}}) {
    const auto home = password_database_home(uid);
    if (home && folder_id(*home) && candidate.holds(*home)) return true;
  }
  const std::string name = dir.filename().string();
  std::map<std::string, HomesFolder, std::less<>> folders;
  const auto is_held_home = [&](const passwd& entry) {
    const auto home = normal_home(entry.pw_dir);
    if (!home) return false;
    const std::size_t slash = home->rfind('/');
    const std::string_view parent(home->data(), slash == 0 ? 1 : slash);
    const std::string_view own_name = std::string_view(*home).substr(slash + 1);
    auto at = folders.find(parent);
    if (at == folders.end()) {
      at = folders.emplace(std::string(parent), HomesFolder{}).first;
      at->second.held = candidate.holds(at->first);
    }
    HomesFolder& folder = at->second;
    if (folder.held) return folder_id(*home).has_value();
    if (mount) return candidate.is(*home);
    if (folder.may_be_link(at->first, own_name)) return candidate.holds(*home);
    return own_name == name && candidate.is(*home);
  };
  // An entry that cannot be read ends the walk: the homes before it are compared.
  return any_password_entry(is_held_home).value_or(false);
}

std::optional<std::string> refusal_reason(const fs::path& dir) {
  const Candidate candidate(dir);
  if (!dir.has_relative_path() || candidate.is("/")) return "the root folder";
  // The user's own home, and as root every user's that exists.
  const auto home = home_folder();
  if ((home && candidate.holds(*home)) ||
      (::geteuid() == 0 && holds_database_home(candidate, dir))) {
    return "the home folder or a folder above it";
  }
  // The user's folders as the home folder found above places them, also where HOME does not.
  const auto home_text = home ? std::optional(home->string()) : std::nullopt;
  const auto xdg_folder = [&](const char* variable, const char* suffix) {
    return xdg_base_dir(read_env_var(variable), home_text, suffix);
  };
  const auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  const std::pair<const char*, Result<fs::path>> bases[] = {
      {"config", config},
      {"data", xdg_folder("XDG_DATA_HOME", ".local/share")},
      {"cache", xdg_folder("XDG_CACHE_HOME", ".cache")},
      {"state", xdg_folder("XDG_STATE_HOME", ".local/state")},
      {"runtime", xdg_folder("XDG_RUNTIME_DIR", "")},
  };
  for (const auto& [name, base] : bases) {
    if (base && candidate.is(*base)) return fmt::format("the XDG {} folder", name);
  }
  if (!config) return std::nullopt;
  // The user's data folder, and the updater's config.json in it (config_dir, config_json_path).
  const fs::path data_folder = *config / "Kelvaro";
  for (const auto& held : {data_folder, data_folder / "updater/config.json"}) {
    if (candidate.holds(held)) {
      return fmt::format("a folder holding Kelvaro's settings {}",
                         resolved_or_given(held).string());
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

std::expected<fs::path, FolderRefusal> install_dir_for_job(const fs::path& named) {
  if (is_source_tree(named)) {
    return std::unexpected(FolderRefusal{.kind = FolderRefusal::Kind::source_tree, .text = {}});
  }
  fs::path folder = resolved_or_given(named);
  if (auto refused = refused_install_dir(folder)) {
    return std::unexpected(
        FolderRefusal{.kind = FolderRefusal::Kind::unfit, .text = std::move(*refused)});
  }
  return folder;
}

namespace {

bool counts_for(Purpose purpose, const fs::path& dir) {
  return purpose == Purpose::removal ? is_installation_to_remove(dir) : is_installation(dir);
}

// The accepted folder `resolved`, named `named`, when it is an installation for `purpose` and
// no development tree.
std::optional<FoundInstall> found_at(Purpose purpose, fs::path resolved, const fs::path& named) {
  if (!counts_for(purpose, resolved) || is_source_tree(resolved)) return std::nullopt;
  return FoundInstall{.folder = std::move(resolved), .named = named};
}

// The folder named `dir`, when it is an installation for `purpose` and no development tree.
std::optional<FoundInstall> candidate_for(Purpose purpose, const fs::path& dir) {
  auto resolved = accepted(dir);
  if (!resolved) return std::nullopt;
  return found_at(purpose, std::move(*resolved), dir);
}

}  // namespace

std::optional<fs::path> install_dir_candidate(const fs::path& dir) {
  auto found = candidate_for(Purpose::work, dir);
  if (!found) return std::nullopt;
  return std::move(found->folder);
}

Result<FoundInstall> find_installation(const Config& config, const std::optional<fs::path>& target,
                                       Purpose purpose) {
  if (target) {
    if (is_source_tree(*target)) {
      return fail(
          fmt::format("{} is the Kelvaro source tree — installing/updating here is forbidden",
                      target->string()));
    }
    auto dir = accepted(*target);
    if (!dir) return forward_error(dir);
    if (counts_for(purpose, *dir)) return FoundInstall{.folder = std::move(*dir), .named = *target};
    return fail(
        fmt::format("--target {} is not a Kelvaro install (no {})", target->string(), kAppBinary));
  }
  if (config.install_dir) {
    // A configured folder that may hold no installation is named, never passed over for
    // another: the user learns why it is not used.
    auto dir = accepted(*config.install_dir);
    if (!dir) return forward_error(dir);
    if (auto found = found_at(purpose, std::move(*dir), *config.install_dir)) return *found;
  }
  for (const auto& candidate : default_candidates()) {
    if (auto found = candidate_for(purpose, candidate)) return *found;
  }
  return fail("Kelvaro install not found (config, registry, default paths); pass --target <dir>");
}

Result<fs::path> find_install(const Config& config, const std::optional<fs::path>& target) {
  auto found = find_installation(config, target, Purpose::work);
  if (!found) return forward_error(found);
  return std::move(found->folder);
}

Result<fs::path> install_from_exe_dir(const Config& config, const std::optional<fs::path>& target) {
  if (auto dir = exe_dir()) {
    auto resolved = accepted(*dir);
    if (resolved && is_installation(*resolved)) return resolved;
  }
  return find_install(config, target);
}

namespace {

// Whether two paths are written alike: equal bytes, or equal components once empty ones (a
// trailing "/") and "." after the first are left out. ".." is kept, since it may follow a
// link. The configured folder is saved again when it is written otherwise, even as another
// name of the same folder.
bool same_written_path(const fs::path& a, const fs::path& b) {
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

}  // namespace

void remember_install_dir(Config& config, const fs::path& install) {
  if (config.install_dir && same_written_path(*config.install_dir, install)) return;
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

namespace {

// The kernel names a running file that was unlinked or replaced by a rename (as an update
// replaces the updater) "<path> (deleted)"; its path is the one without the mark, unless a
// file of that very name is the running one.
fs::path without_deleted_mark(std::string name) {
  constexpr std::string_view mark = " (deleted)";
  if (!name.ends_with(mark)) return name;
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::lstat(name.c_str(), &named) == 0 &&
      same_entry(running, named)) {
    return name;
  }
  name.resize(name.size() - mark.size());
  return name;
}

}  // namespace

Result<fs::path> current_exe() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(last_os_error());
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return without_deleted_mark(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> running_exe_below(const InstallFolder& folder) {
  const int folder_fd = folder.fd();
  if (folder_fd < 0) return std::nullopt;
  auto exe = current_exe();
  if (!exe) return std::nullopt;
  std::error_code ec;
  const fs::path held = fs::read_symlink(fmt::format("/proc/self/fd/{}", folder_fd), ec);
  if (ec || *exe == held || !path_starts_with(*exe, held)) return std::nullopt;
  return exe->lexically_relative(held).generic_string();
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

bool exe_inside_dir(const fs::path& dir) {
  const auto folder = exe_dir();
  if (!folder) return false;
  // The kernel reports the resolved path, so the folder is resolved the same way; a folder that
  // cannot be resolved is compared as written, made absolute.
  const fs::path base = resolved_or_given(absolute_folder(dir));
  return path_starts_with(*folder, base);
}

}  // namespace kelvaro
