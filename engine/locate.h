#pragma once

// Finding the installation: --target, the configured folder, the default candidates.

#include <expected>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "engine/config.h"
#include "engine/install_folder.h"

namespace kelvaro {

// The folder, when `kelvaro` directly inside it is a regular file (links followed).
std::optional<std::filesystem::path> has_app_binary(const std::filesystem::path& dir);

// Whether the folder is an installation: it holds the application binary, or it is one whose
// apply was interrupted while the binary stood in the backup place: the journal of that apply
// beside an installed record that lists the binary. A journal or a record alone makes none.
bool is_installation(const std::filesystem::path& dir);

// Whether the folder is an installation to remove: an installation, or one whose removal
// stopped after the application went: it still holds the installed record, or its work area
// is left empty (the removal's last steps take the record, then that folder).
bool is_installation_to_remove(const std::filesystem::path& dir);

// The folder as every mode works on it: absolute (a relative one taken from the current
// folder), its links resolved where it exists, normalised. The error is the system's.
Result<std::filesystem::path> resolve_install_dir(const std::filesystem::path& dir);

// The folder resolved (resolve_install_dir), else as given when it cannot be resolved: how a
// folder a user names is taken.
std::filesystem::path resolved_or_given(const std::filesystem::path& dir);

// Why no installation may live in the resolved folder `dir`, naming it: `/`, the home folder
// (home_folder) or a folder above it, and as root every home folder of the password database
// or a folder above it, an XDG base folder itself, or a folder that holds the updater's
// config.json or the user's data folder. An existing folder is compared with them by its
// identity (device and inode), so a second name or a bind mount of one is refused as well;
// the homes of the password database are first compared by their paths, each entry looked up
// on the disk only where its path could name the folder (it bears the folder's name, or the
// folder that holds it lists a link there), and another second name of another user's home is
// refused where the folder's owner (or root) is that user. None when it may.
std::optional<std::string> refused_install_dir(const std::filesystem::path& dir);

// Why a folder named for an installation, an update or a removal is not taken: it is the
// application's source tree, or refused_install_dir refuses it (`text`, naming the folder;
// empty for the source tree).
struct FolderRefusal {
  enum class Kind { source_tree, unfit };
  Kind kind = Kind::unfit;
  std::string text;
};

// The folder `named` as a job that changes it works on it (resolved_or_given), unless it is
// the source tree (by the name given) or a folder that may hold no installation.
std::expected<std::filesystem::path, FolderRefusal> install_dir_for_job(
    const std::filesystem::path& named);

// Records the folder an installation or update went into as the configured one, saving
// config.json when it names another folder (or none). Failures are logged and passed over.
void remember_install_dir(Config& config, const std::filesystem::path& install);

// Whether the folder's `.gitignore` is UTF-8 text holding the development marker, which marks
// the application's own source checkout. An absent or unreadable file means no.
bool is_source_tree(const std::filesystem::path& dir);

// The folder, when it is an installation and no development tree.
std::optional<std::filesystem::path> install_dir_candidate(const std::filesystem::path& dir);

// An installation found, as every mode but the removal works on it (`folder`, resolved) and as
// it was named (`named`: the --target value, config.json's folder, a default candidate), the
// folder a removal takes, since a link standing in the folder's place goes by itself.
struct FoundInstall {
  std::filesystem::path folder;
  std::filesystem::path named;
};

// What the installation is looked for: to work on it, or to remove it, which also takes an
// installation whose removal stopped part of the way (is_installation_to_remove).
enum class Purpose { work, removal };

// The installation: the `--target` value alone when given, else the configured folder, else
// the first default candidate (`<data dir>/Kelvaro`, then "/opt/Kelvaro"). The answer is
// resolved (resolve_install_dir); a target or configured folder that refused_install_dir
// refuses is an error.
Result<std::filesystem::path> find_install(const Config& config,
                                           const std::optional<std::filesystem::path>& target);
// The same search for `purpose`, giving both forms of the folder found.
Result<FoundInstall> find_installation(const Config& config,
                                       const std::optional<std::filesystem::path>& target,
                                       Purpose purpose);

// The running executable's folder when it is an installation, else `find_install`.
Result<std::filesystem::path> install_from_exe_dir(
    const Config& config, const std::optional<std::filesystem::path>& target);

// The folder proposed for a fresh installation: `<data dir>/Kelvaro`, else the running
// executable's folder, else the relative path `Kelvaro`. Never fails.
std::filesystem::path default_install_dir();

// Whether the running executable's folder lies at or below the folder, compared by whole path
// components.
bool exe_inside_dir(const std::filesystem::path& dir);

// The kernel's resolved path of the running process image (where it was when its file has
// since been removed or replaced), or the operating-system error text.
Result<std::filesystem::path> current_exe();

// The running executable's path below the install folder, "/"-separated, when it lies in it;
// from the kernel's names of both, so the folder's path is not looked up again.
std::optional<std::string> running_exe_below(const InstallFolder& folder);

// Whether `path` equals `base` or lies below it, by whole components. Both are compared after
// lexical normalisation, so "a/./b" and "a/b/" match "a/b".
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace kelvaro
