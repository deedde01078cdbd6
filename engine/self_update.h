#pragma once

// Self-update: whether the feed's newer updater replaces this one, and the replacement.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "format/model.h"

namespace kelvaro {

// The updater's own file name, at the top of the install folder and in a manifest.
inline constexpr std::string_view kUpdaterBinaryName = "kelvaro-updater";

// Whether the manifest path is exactly the updater's own file name.
bool is_updater_binary_name(std::string_view path);

// False with "--self-updated" among the arguments or when the running executable lies outside
// the install folder (held open: the kernel's names of both are compared); otherwise whether
// the feed's updater version is newer than the own one.
bool self_update_wanted(std::string_view feed_updater_version, const InstallFolder& folder,
                        std::span<const std::string> args);

// When wanted, assembles the manifest's "kelvaro-updater" into the work area's staged-updater
// path, puts it in place of the running executable, lets the folder's lock go, starts the new
// one with `relaunch_args` (it takes the lock itself) and ends this process with exit code 0;
// it then never returns. Otherwise it returns at once (go on),
// logging the publisher-error warning when "--self-updated" suppressed a newer feed version,
// or a warning when the manifest lacks the updater.
Status self_update_and_relaunch(std::string_view feed_updater_version,
                                std::span<const FileEntry> files, InstallFolder& folder,
                                const HttpClient& client, std::span<const std::string> args,
                                const std::optional<std::string>& resume_channel);

// The manifest's "kelvaro-updater", none when it has none.
const FileEntry* updater_entry(std::span<const FileEntry> files);

// A standalone updater (one outside any installation) replaced by the manifest's updater
// `entry`: assembled in self_temp_name(), put in place of the running executable and started
// with `args`; when the replacement fails, the freshly built copy is started instead. On
// success the new updater runs and the caller ends this process at once.
Status self_update_standalone(const FileEntry& entry, const HttpClient& client,
                              std::span<const std::string> args);

// `kelvaro-updater-self-{pid}` in TMPDIR (else /tmp): where a stray copy puts the updater it
// replaces itself with.
std::filesystem::path self_temp_name();

}  // namespace kelvaro
