#pragma once

// The single-instance lock: an abstract-namespace socket per config folder.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"

namespace kelvaro {

// Holding this handle is holding the single-instance lock: a listening socket bound to a
// name in the abstract namespace, so the kernel frees it when the process ends, even after
// a crash. Closing the handle releases it.
class InstanceLock {
 public:
  explicit InstanceLock(UniqueFd socket) : socket_(std::move(socket)) {}

 private:
  UniqueFd socket_;
};

// "kelvaro-updater-instance-" and the first 16 hex digits of the BLAKE3 of the config dir
// text, or the bare "kelvaro-updater-instance" when there is no config dir.
std::string instance_lock_name(std::optional<std::string_view> config_dir_text);

// One attempt with the name of the current config dir; none when another process holds it
// (or the socket cannot be made at all).
std::optional<InstanceLock> try_instance_lock();
// The same with an explicit name. A name held by another user's process (asked after a
// connect, SO_PEERCRED), or by a socket that does not listen, is not our lock: then the name
// with "-{our uid}" appended is tried instead, with a warning.
std::optional<InstanceLock> try_instance_lock_named(const std::string& name);

// One attempt, or, for a process started by a relaunch or a hand-over ("--self-updated" or
// "--delegated" among the raw arguments), retries for up to 5 s while the parent lets go.
std::optional<InstanceLock> acquire_instance_lock(std::span<const std::string> args);

}  // namespace kelvaro
