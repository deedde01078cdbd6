#pragma once

// The user-private-group scheme (a umask of 002): each user's primary group has that user
// alone, so a file its group may write is still the user's alone.

#include <sys/types.h>

namespace kelvaro {

// Whether `gid` is the private group of the user `uid`: that user's primary group in the
// password database, whose member list names no one but that user, and no other account's
// primary group. False when an entry cannot be read. Walks the whole password database.
bool is_private_group_of(uid_t uid, gid_t gid);

}  // namespace kelvaro
