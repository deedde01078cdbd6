#include "app/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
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
std::optional<InstanceLock> bind_name(const std::string& name) {
  const auto address = abstract_address(name);
  if (!address) return std::nullopt;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address->first), address->second) !=
      0)
    return std::nullopt;
  if (::listen(socket.get(), SOMAXCONN) != 0) return std::nullopt;
  return InstanceLock(std::move(socket));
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

}  // namespace

std::optional<InstanceLock> try_instance_lock_named(const std::string& name) {
  if (auto lock = bind_name(name)) return lock;
  // Abstract names have no owner: another user can bind ours and would block every apply
  // for as long as it likes. Such a holder is no updater of ours, so this user's updaters
  // meet on a name of their own instead.
  const Holder holder = holder_of(name);
  if (holder.kind != Holder::Kind::other_user && holder.kind != Holder::Kind::not_listening) {
    return std::nullopt;
  }
  const std::string own = fmt::format("{}-{}", name, ::geteuid());
  if (holder.kind == Holder::Kind::other_user) {
    log_warn("instance lock {} is held by another user (uid {}); using {}", name, holder.uid, own);
  } else {
    log_warn("instance lock {} is held by a socket that does not listen; using {}", name, own);
  }
  return bind_name(own);
}

std::optional<InstanceLock> try_instance_lock() {
  std::optional<std::string> dir_text;
  if (auto dir = config_dir()) dir_text = dir->string();
  return try_instance_lock_named(instance_lock_name(dir_text));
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
