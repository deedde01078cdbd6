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

// Reads one password database entry with `read` (getpwent_r, or getpwuid_r with its uid
// bound), its strings in `room`, which grows until they fit: the entry is read again each time.
// False when there is none or it cannot be read.
template <class Read>
bool read_entry(Read read, passwd& entry, std::string& room) {
  for (;;) {
    passwd* found = nullptr;
    const int rc = read(&entry, room.data(), room.size(), &found);
    if (rc != ERANGE) return rc == 0 && found != nullptr;
    room.resize(room.size() * 2);
  }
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
  const auto by_uid = [uid](passwd* into, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, into, buffer, size, found);
  };
  passwd entry{};
  std::string room(entry_room, '\0');
  if (!read_entry(by_uid, entry, room)) return std::nullopt;
  return absolute_home(entry.pw_dir);
}

std::vector<std::filesystem::path> password_database_homes() {
  // The database is walked through one position that the C library keeps for the process.
  static std::mutex walk;
  const std::lock_guard lock(walk);
  std::vector<std::filesystem::path> homes;
  std::string room(entry_room, '\0');
  ::setpwent();
  passwd entry{};
  while (read_entry(::getpwent_r, entry, room)) {
    if (auto home = absolute_home(entry.pw_dir)) homes.push_back(std::move(*home));
  }
  ::endpwent();
  return homes;
}

}  // namespace kelvaro
