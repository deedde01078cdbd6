#include "base/private_group.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kelvaro {
namespace {

// Reads one database entry with `read` (getpwuid_r or getgrgid_r with its key bound), its
// strings in `room`, which grows until they fit. False when there is none or it cannot be read.
template <class Entry, class Read>
bool read_entry(Read read, Entry& entry, std::string& room) {
  for (;;) {
    Entry* found = nullptr;
    const int rc = read(&entry, room.data(), room.size(), &found);
    if (rc != ERANGE) return rc == 0 && found != nullptr;
    room.resize(room.size() * 2);
  }
}

}  // namespace

bool is_private_group_of(uid_t uid, gid_t gid) {
  passwd user{};
  std::string user_room(4096, '\0');
  const auto by_uid = [uid](passwd* into, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, into, buffer, size, found);
  };
  if (!read_entry(by_uid, user, user_room) || user.pw_gid != gid) return false;
  group members{};
  std::string group_room(4096, '\0');
  const auto by_gid = [gid](group* into, char* buffer, std::size_t size, group** found) {
    return ::getgrgid_r(gid, into, buffer, size, found);
  };
  if (!read_entry(by_gid, members, group_room)) return false;
  for (char** member = members.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::string_view(*member) != user.pw_name) return false;
  }
  return true;
}

}  // namespace kelvaro
