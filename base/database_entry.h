#pragma once

// One entry of the user or group database, read with its strings in a room that grows.

#include <cerrno>
#include <cstddef>
#include <string>

namespace kelvaro {

// Bytes a room starts with; it grows when an entry's strings need more.
inline constexpr std::size_t database_entry_room = 4096;

// Reads one database entry with `read` (getpwuid_r or getgrgid_r with its key bound), its strings
// in `room`, which grows until they fit: the entry is read again each time. False when there is
// none or it cannot be read.
template <class Entry, class Read>
bool read_database_entry(Read read, Entry& entry, std::string& room) {
  for (;;) {
    Entry* found = nullptr;
    const int rc = read(&entry, room.data(), room.size(), &found);
    if (rc != ERANGE) return rc == 0 && found != nullptr;
    room.resize(room.size() * 2);
  }
}

}  // namespace kelvaro
