#include "base/private_group.h"

#include <grp.h>
#include <pwd.h>

#include <string>
#include <string_view>

#include "base/database_entry.h"
#include "base/env.h"

namespace kelvaro {

bool is_private_group_of(uid_t uid, gid_t gid) {
  passwd user{};
  std::string user_room(database_entry_room, '\0');
  const auto by_uid = [uid](passwd* into, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, into, buffer, size, found);
  };
  if (!read_database_entry(by_uid, user, user_room) || user.pw_gid != gid) return false;
  group members{};
  std::string group_room(database_entry_room, '\0');
  const auto by_gid = [gid](group* into, char* buffer, std::size_t size, group** found) {
    return ::getgrgid_r(gid, into, buffer, size, found);
  };
  if (!read_database_entry(by_gid, members, group_room)) return false;
  for (char** member = members.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::string_view(*member) != user.pw_name) return false;
  }
  // An account is in its primary group without being listed (a shared "users" group with no
  // members): no other account may have this one. A database that cannot be read through
  // proves nothing.
  const auto shared = any_password_entry(
      [uid, gid](const passwd& other) { return other.pw_gid == gid && other.pw_uid != uid; });
  return shared && !*shared;
}

}  // namespace kelvaro
