#pragma once

// Small files that someone else, or a broken tool, may have put in place: read whole, but
// only a regular file, only up to a size cap, and without ever waiting on a pipe.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelvaro {

// Whether a symbolic link at the file's own place is followed or refused.
enum class Links { follow, refuse };

// The whole of the regular file at `path`, when it holds at most `cap` bytes. Otherwise the
// error text says why: the system's (a missing file, no permission, and with Links::refuse a
// link: "Too many levels of symbolic links (os error 40)"), "not a regular file" (a folder, a
// pipe, a device, a socket), or "larger than {cap} bytes" (also for a file that grows past the
// cap while it is read). The file is opened non-blocking, so a pipe never holds the caller.
Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap,
                                    Links links);

// The checks of read_small_file on a descriptor already open: its size when it is a regular
// file of at most `cap` bytes, else the same error texts.
Result<std::uint64_t> small_file_size(int fd, std::uint64_t cap);

// The bytes from the descriptor's position to the end of the file, at most `cap` of them
// ("larger than {cap} bytes" past that, also when the file grows while it is read).
Result<std::string> read_all_capped(int fd, std::uint64_t cap);

}  // namespace kelvaro
