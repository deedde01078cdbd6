#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/args.h"
#include "base/env.h"
#include "base/folder_owner.h"
#include "base/home_folders.h"
#include "base/lock_file.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/relaunch_args.h"
#include "format/blake3_hash.h"

namespace kelvaro {

std::string instance_lock_name(std::optional<std::string_view> config_dir_text) {
  std::string name = "kelvaro-updater-instance";
  if (config_dir_text) {
    name += '-';
    name += blake3_hex(utf8_lossy(*config_dir_text)).substr(0, 16);
  }
  return name;
}

std::optional<std::filesystem::path> instance_lock_dir(
    const std::optional<std::string>& runtime_dir,
    const Result<std::filesystem::path>& updater_config) {
  // A runtime folder someone else owns or may write to (one left over from another user, say)
  // would let that user take our lock file away.
  struct stat st {};
  if (runtime_dir && runtime_dir->starts_with('/') && ::stat(runtime_dir->c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return std::filesystem::path(*runtime_dir) / "kelvaro-updater";
  }
  if (updater_config) return *updater_config / "locks";
  return std::nullopt;
}

namespace {

// The abstract-namespace address of the name (a leading NUL byte, then the name, no
// terminator) and its length, or none when the name does not fit.
std::optional<std::pair<sockaddr_un, socklen_t>> abstract_address(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return std::pair{address,
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

// One bind and listen; none when the name is taken (or no socket can be made at all).
std::optional<UniqueFd> bind_name(const std::string& name) {
  const auto address = abstract_address(name);
  if (!address) return std::nullopt;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address->first), address->second) !=
      0)
    return std::nullopt;
  if (::listen(socket.get(), SOMAXCONN) != 0) return std::nullopt;
  return socket;
}

// Who holds a name that could not be bound.
struct Holder {
  enum class Kind { us, other_user, not_listening, unknown } kind = Kind::unknown;
  uid_t uid = 0;
};

Holder holder_of(const std::string& name) {
  const auto address = abstract_address(name);
  if (!address) return {};
  // An updater listens right after it binds; a name that keeps refusing connections is held
  // by a socket that is no updater's lock.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Non-blocking, so a holder whose queue is full cannot hold this process up.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return {};
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address->first),
                  address->second) != 0) {
      if (errno == ECONNREFUSED) continue;
      return {};
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return {};
    if (peer.uid == ::geteuid()) return {Holder::Kind::us, peer.uid};
    return {Holder::Kind::other_user, peer.uid};
  }
  return {Holder::Kind::not_listening, 0};
}

// The lock file's attempt: taken (the locked descriptor), held by another process, or not
// to be had at all (why in `error`).
struct FileLock {
  enum class State { taken, held, unavailable } state = State::unavailable;
  UniqueFd fd;
  std::string error;
};

FileLock unavailable(std::string what, int errnum) {
  return {FileLock::State::unavailable, UniqueFd{},
          fmt::format("{}: {}", what, os_error_text(errnum))};
}

// The folder `name` of `parent`, made 0700 and ours (or, made by root under another user's
// home, that user's: owner_of_new_entries); a link or a file in its place is removed and a
// folder made instead. `owner` is set to whose it is.
OsResult<UniqueFd> own_folder(int parent, const std::string& name, EntryOwner& owner) {
  struct stat above {};
  if (::fstat(parent, &above) != 0) return std::unexpected(errno);
  owner = owner_of_new_entries(above);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return std::unexpected(errno);
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(errno);
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(errno);
      }
      continue;
    }
    if (made) give_to_folder_owner(parent, fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (st.st_uid != ::geteuid() && st.st_uid != owner.uid) return std::unexpected(EPERM);
    if (st.st_uid == ::geteuid()) owner = {::geteuid(), ::getegid()};
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
      return std::unexpected(errno);
    }
    return fd;
  }
  return std::unexpected(ELOOP);  // the entry keeps changing under us
}

FileLock refused(const std::filesystem::path& path, const HomeMiss& stopped) {
  return {FileLock::State::unavailable, UniqueFd{},
          fmt::format("not writing {}: {}", path.string(), stopped.text())};
}

// Whether `dir` is the lock folder in the process's own runtime folder, which instance_lock_dir
// takes only when it is the effective user's alone: no folder of the home's.
bool in_own_runtime_dir(const std::filesystem::path& dir) {
  return dir == instance_lock_dir(read_env_var("XDG_RUNTIME_DIR"), fail(std::string()));
}

FileLock lock_file(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  // Under another user's home, only in that user's own folders.
  const HomeFolders home = in_own_runtime_dir(dir) ? HomeFolders() : HomeFolders::of_process();
  auto parent = home.open(dir.parent_path(), /*make=*/true);
  if (!parent && parent.error().stopped()) return refused(path, parent.error());
  if (!parent)
    return unavailable(fmt::format("open {}", dir.parent_path().string()), parent.error().error);
  EntryOwner owner;
  auto folder = own_folder(parent->get(), dir.filename().string(), owner);
  if (!folder) return unavailable(fmt::format("make {}", dir.string()), folder.error());
  if (auto owners = home.check(folder->get(), dir); !owners) return refused(path, owners.error());
  // Only the folder owner's: a link, a pipe, another user's file or a file with a second name
  // in its place is set aside. Root under another user's home takes (and gives that user) a
  // file of its own too.
  const bool for_other = owner.uid != ::geteuid();
  const LockFileRules rules{.owner = owner.uid,
                            .group = owner.gid,
                            .mode = 0600,
                            .root_may_own = for_other,
                            .may_hold = {}};
  auto file = lock_file_at(folder->get(), path.filename().string(), rules, path.string());
  if (!file) return unavailable(fmt::format("lock {}", path.string()), file.error());
  if (!file->fd) return {FileLock::State::held, UniqueFd{}, {}};
  return {FileLock::State::taken, std::move(file->fd), {}};
}

}  // namespace

std::optional<InstanceLock> try_instance_lock_named(
    const std::string& name, const std::optional<std::filesystem::path>& lock_dir) {
  std::optional<std::filesystem::path> path;
  FileLock file;
  if (lock_dir) {
    path = *lock_dir / (name + ".lock");
    file = lock_file(*path);
    if (file.state == FileLock::State::held) return std::nullopt;
    if (file.state == FileLock::State::unavailable) {
      log_warn("instance lock file unusable ({}); the socket alone keeps updaters apart",
               file.error);
    }
  }
  // Bound too while it is free, so that an older updater, which knows only the socket, stays
  // out as well.
  if (auto socket = bind_name(name)) return InstanceLock(std::move(*socket), std::move(file.fd));
  // Abstract names have no owner: another user can bind ours and would block every apply for
  // as long as it likes. Such a holder is no updater of ours, so it only loses us the socket.
  const Holder holder = holder_of(name);
  std::string holder_text;
  if (holder.kind == Holder::Kind::other_user) {
    holder_text = fmt::format("held by another user (uid {})", holder.uid);
  } else if (holder.kind == Holder::Kind::not_listening) {
    holder_text = "held by a socket that does not listen";
  } else {
    return std::nullopt;
  }
  if (file.state != FileLock::State::taken) {
    log_warn("instance lock {} is {}; no lock file to use instead", name, holder_text);
    return std::nullopt;
  }
  log_warn("instance lock {} is {}; using the lock file {}", name, holder_text, path->string());
  return InstanceLock(UniqueFd{}, std::move(file.fd));
}

std::optional<InstanceLock> try_instance_lock() {
  std::optional<std::string> dir_text;
  if (auto dir = config_dir()) dir_text = dir->string();
  return try_instance_lock_named(
      instance_lock_name(dir_text),
      instance_lock_dir(read_env_var("XDG_RUNTIME_DIR"), updater_config_dir()));
}

std::optional<InstanceLock> acquire_instance_lock(std::span<const std::string> args) {
  const bool relaunched = has_arg(args, "--self-updated") || has_arg(args, "--delegated");
  if (!relaunched) return try_instance_lock();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (auto lock = try_instance_lock()) return lock;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
}

}  // namespace kelvaro
