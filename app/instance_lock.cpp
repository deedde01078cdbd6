#include "app/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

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

std::optional<InstanceLock> try_instance_lock_named(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL byte, then the name, no terminator.
  if (name.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return std::nullopt;
  if (::listen(socket.get(), SOMAXCONN) != 0) return std::nullopt;
  return InstanceLock(std::move(socket));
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
