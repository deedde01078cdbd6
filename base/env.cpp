/*
 * Reads the environment and the password database, copying what it returns so that no result
 * points into C library memory or a local buffer.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/database_entry.h"

namespace kelvaro {

namespace {

std::optional<std::filesystem::path> absolute_home(const char* dir) {
  // An empty HOME fails this test too, so home_folder falls back to the database.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

std::optional<std::string> read_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_home(std::getenv("HOME"))) return home;
  return password_database_home(::getuid());
}

std::optional<std::filesystem::path> password_database_home(uid_t uid) {
  // Binds the uid, leaving the four-parameter call that read_database_entry expects.
  const auto by_uid = [uid](passwd* into, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, into, buffer, size, found);
  };
  passwd entry{};
  std::string room(database_entry_room, '\0');
  if (!read_database_entry(by_uid, entry, room)) return std::nullopt;
  // pw_dir points into room, so the path must be copied out before this function returns.
  return absolute_home(entry.pw_dir);
}

std::expected<bool, int> any_password_entry(const std::function<bool(const passwd&)>& visit) {
  // The database is walked through one position that the C library keeps for the process.
  static std::mutex walk;
  // Held while visit runs, so visit must not call this function again: the mutex is not recursive.
  const std::lock_guard lock(walk);
  std::string room(database_entry_room, '\0');
  ::setpwent();
  std::expected<bool, int> seen = false;
  for (;;) {
    passwd entry{};
    if (const int error = read_database_entry_errno(::getpwent_r, entry, room); error != 0) {
      // ENOENT marks the end of the walk and leaves the result false.
      if (error != ENOENT) seen = std::unexpected(error);
      break;
    }
    // The entry's strings live in room, which the next read overwrites; visit must copy what it
    // keeps.
    if (visit(entry)) {
      seen = true;
      break;
    }
  }
  ::endpwent();
  return seen;
}

}  // namespace kelvaro
