#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/http.h"
#include "format/model.h"

namespace kelvaro {

// The running updater's own version, the text `--version` prints.
inline constexpr std::string_view kOwnVersion = "0.2.0";

// The updater's own file name, at the top of the install folder and in a manifest.
inline constexpr std::string_view kUpdaterBinaryName = "kelvaro-updater";

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Three unsigned 64-bit decimal parts separated by dots, surrounding white space removed; each
// part may carry one leading "+". Anything else is no version.
std::optional<Version> parse_version(std::string_view text);

// Whether the text is a version greater than the own version; a malformed text never is.
bool is_newer_than_own(std::string_view text);

// False with "--self-updated" among the arguments or when the running executable lies outside
// the install folder; otherwise whether the feed's updater version is newer than the own one.
bool self_update_wanted(std::string_view feed_updater_version,
                        const std::filesystem::path& install_dir,
                        std::span<const std::string> args);

// When wanted, assembles the manifest's "kelvaro-updater" into the work area's staged-updater
// path, puts it in place of the running executable, starts it with `relaunch_args` and ends
// this process with exit code 0; it then never returns. Otherwise it returns at once (go on),
// logging the publisher-error warning when "--self-updated" suppressed a newer feed version,
// or a warning when the manifest lacks the updater.
Status self_update_and_relaunch(std::string_view feed_updater_version,
                                std::span<const FileEntry> files,
                                const std::filesystem::path& install_dir, const HttpClient& client,
                                std::span<const std::string> args,
                                const std::optional<std::string>& resume_channel);

// Whether the manifest path is exactly the updater's own file name.
bool is_updater_binary_name(std::string_view path);

// The arguments in order without any "--splash-check".
std::vector<std::string> next_arg_except_splash_check(std::span<const std::string> args);

// The arguments a self-updated process is started with: with a channel to resume, the
// arguments without "--splash-check" plus "--resume-accepted" and the channel; without one,
// the arguments unchanged; then "--self-updated".
std::vector<std::string> relaunch_args(std::span<const std::string> args,
                                       const std::optional<std::string>& resume_channel);

// The arguments of a hand-over: the arguments plus "--delegated" and "--self-updated", each
// only when not already present.
std::vector<std::string> delegate_args(std::span<const std::string> args);

// Starts the program with the arguments (the program path is its argv[0]), the environment and
// the standard streams of this process, and no other inherited descriptor; does not wait.
// Gives the child's process id or the operating-system error text.
Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             std::span<const std::string> args);

// Hands the run over to another updater binary with `delegate_args`. Failure:
// "spawn successor updater {}: {}".
Status delegate_to_installed(const std::filesystem::path& binary,
                             std::span<const std::string> args);

// `kelvaro-updater-self-{pid}` in TMPDIR (else /tmp).
std::filesystem::path self_temp_name();

// Runs `attempt` up to 10 times while it fails with ETXTBSY or EBUSY, sleeping 100 ms and then
// each time 1.5 times longer (whole milliseconds) between attempts, each wait logged as
// "{label} locked (attempt {}/10), retry in {}ms". An attempt returns 0 or an errno value.
// Failures read "{label}: {os error}", after ten busy ones with " (after 10 attempts)".
// `sleep` is replaceable so the schedule can be checked without waiting.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
Status retry_when_busy(std::string_view label, const std::function<int()>& attempt,
                       const RetrySleep& sleep = {});

// Replaces the running executable by a copy of `new_file`: the copy is written beside the
// executable (same folder, so the final rename is atomic) with the new file's permission bits
// and then renamed over it, retrying while busy. Errors are "{label}: {os error}" (see
// `retry_when_busy`).
Status replace_current_exe(const std::filesystem::path& new_file, std::string_view label,
                           const RetrySleep& sleep = {});

}  // namespace kelvaro
