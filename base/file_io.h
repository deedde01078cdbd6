#pragma once

// Full reads and writes of descriptors and whole files, interrupted calls repeated in one place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/result.h"

namespace kelvaro {

// Reads into [data, data + size) until it is full or the file ends. Gives the count read
// (below `size` only at the end of the file) or the system's error text.
Result<std::size_t> read_full(int fd, void* data, std::size_t size);

// read_full from the file position `offset` on, without moving the descriptor's own position.
Result<std::size_t> pread_full(int fd, void* data, std::size_t size, std::uint64_t offset);

// Writes all the bytes, or gives the system's error text.
Status write_full(int fd, const void* data, std::size_t size);
Status write_full(int fd, std::span<const std::uint8_t> bytes);
Status write_full(int fd, std::string_view bytes);

// Everything from the descriptor's position to the end of the file, in a buffer sized from
// the file when it is a regular one.
Result<std::string> read_all(int fd);

// The whole file, or the system's error text (missing, a folder, no permission, a read
// error). Never throws.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The file already open, read from its position to the end into a buffer the caller keeps for
// the next file: `out` ends up holding exactly the bytes. More than `cap` bytes give the error
// "larger than {cap} bytes" and an empty `out`.
Status read_all_into(int fd, ByteBuffer& out, std::uint64_t cap = UINT64_MAX);

// Creates the missing folders above `path` (nothing when it has no parent part), as
// make_folder_path does. The error is "create dir {parent}: {os error}".
Status create_parent_dirs(const std::filesystem::path& path);

}  // namespace kelvaro
