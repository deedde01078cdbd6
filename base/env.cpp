#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace kelvaro {

namespace {

// A room for one password database entry's strings.
constexpr std::size_t entry_room = 4096;

std::optional<std::filesystem::path> absolute_home(const char* dir) {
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
  if (auto home = read_env_var("HOME"); home && home->starts_with('/')) {
    return std::filesystem::path(*home);
  }
  std::string room(entry_room, '\0');
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, room.data(), room.size(), &found);
    if (rc == ERANGE) {
      room.resize(room.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return absolute_home(entry.pw_dir);
  }
}

std::vector<std::filesystem::path> password_database_homes() {
  // The database is walked through one position that the C library keeps for the process.
  static std::mutex walk;
  const std::lock_guard lock(walk);
  std::vector<std::filesystem::path> homes;
  std::string room(entry_room, '\0');
  ::setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwent_r(&entry, room.data(), room.size(), &found);
    if (rc == ERANGE) {
      // The entry is read again with the larger room.
      room.resize(room.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) break;
    if (auto home = absolute_home(entry.pw_dir)) homes.push_back(std::move(*home));
  }
  ::endpwent();
  return homes;
}

}  // namespace kelvaro
