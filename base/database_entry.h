#pragma once

// One entry of the user or group database, read with its strings in a room that grows.

#include <cerrno>
#include <cstddef>
#include <string>

namespace kelvaro {

// Bytes a room starts with; it grows when an entry's strings need more.
inline constexpr std::size_t database_entry_room = 4096;

// Reads one database entry with `read` (getpwent_r, or getpwuid_r or getgrgid_r with its key
// bound), its strings in `room`, which grows until they fit: the entry is read again each
// time. 0 when it was read, ENOENT when there is none (the end of a walk), else the errno.
template <class Entry, class Read>
int read_database_entry_errno(Read read, Entry& entry, std::string& room) {
  for (;;) {
    Entry* found = nullptr;
    const int rc = read(&entry, room.data(), room.size(), &found);
    if (rc == ERANGE) {
      room.resize(room.size() * 2);
      continue;
    }
    if (rc != 0) return rc;
    return found != nullptr ? 0 : ENOENT;
  }
}

// read_database_entry_errno, false when there is no entry or it cannot be read.
template <class Entry, class Read>
bool read_database_entry(Read read, Entry& entry, std::string& room) {
  return read_database_entry_errno(read, entry, room) == 0;
}

}  // namespace kelvaro
