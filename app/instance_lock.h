#pragma once

// The single-instance lock: a lock file in a folder of the user's own, and an
// abstract-namespace socket, both per config folder.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kelvaro {

// Holding this handle is holding the single-instance lock: an exclusive flock on a lock file
// only this user can reach, and, unless another user's process squats it, a listening socket
// bound to a name in the abstract namespace (what older updaters look for). The kernel lets go
// of both when the process ends, even after a crash. Closing the handle releases them.
class InstanceLock {
 public:
  InstanceLock(UniqueFd socket, UniqueFd file)
      : socket_(std::move(socket)), file_(std::move(file)) {}

 private:
  UniqueFd socket_;
  UniqueFd file_;
};

// "kelvaro-updater-instance-" and the first 16 hex digits of the BLAKE3 of the config dir
// text, or the bare "kelvaro-updater-instance" when there is no config dir.
std::string instance_lock_name(std::optional<std::string_view> config_dir_text);

// The folder of the lock files: `kelvaro-updater` in the runtime folder `runtime_dir`
// (XDG_RUNTIME_DIR) when that is an absolute path to a folder of ours that no one else may
// write to, else `locks` in `updater_config` (updater_config_dir); none without either.
std::optional<std::filesystem::path> instance_lock_dir(
    const std::optional<std::string>& runtime_dir,
    const Result<std::filesystem::path>& updater_config);

// One attempt with the name and lock folder of the current environment; none when another
// of our processes holds the lock (or it cannot be taken at all).
std::optional<InstanceLock> try_instance_lock();
// The same with an explicit name and lock folder. The file `{name}.lock` in `lock_dir` (made
// 0700 when missing; a link or another kind of file in the file's place is replaced, never
// followed) is what keeps this user's updaters apart. The socket `name` is bound as well when
// it is free; held by one of our own processes, it counts as locked. Held by another user's
// process (asked after a connect, SO_PEERCRED), or by a socket that does not listen, it is
// no lock of ours: a warning, and the lock file alone holds the lock. Without a lock file
// (no `lock_dir`, or it cannot be used) the socket alone decides.
std::optional<InstanceLock> try_instance_lock_named(
    const std::string& name, const std::optional<std::filesystem::path>& lock_dir);

// One attempt, or, for a process started by a relaunch or a hand-over ("--self-updated" or
// "--delegated" among the raw arguments), retries for up to 5 s while the parent lets go.
std::optional<InstanceLock> acquire_instance_lock(std::span<const std::string> args);

}  // namespace kelvaro
