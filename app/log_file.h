#pragma once

// Opening the log file updater.log once, after rotating a large one.

#include <cstdint>
#include <filesystem>

namespace kelvaro {

// A log file of at least this many bytes is moved aside at start.
inline constexpr std::uintmax_t log_rotate_bytes = 5'242'881;

// Opens <dir>/updater.log for appending (mode 0666 before the umask) and makes it the log
// file of the process, after moving a large one to updater.prev.log. Creates the folder, under
// another user's home only in that user's own folders (HomeFolders), the one above it included.
// Neither the folder nor the file is followed when it is a link, and only a regular file of
// the running user with a single link is written. Otherwise logging stays on standard error,
// where one line says that the log is not written and why.
void open_log_file_in(const std::filesystem::path& logs_dir);

// open_log_file_in on the "logs" folder of the updater's config folder, when it resolves.
void open_log_file();

}  // namespace kelvaro
