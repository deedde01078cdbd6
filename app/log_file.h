#pragma once

// Opening the log file updater.log once, after rotating a large one.

#include <cstdint>
#include <filesystem>

namespace kelvaro {

// A log file of at least this many bytes is moved aside at start.
inline constexpr std::uintmax_t log_rotate_bytes = 5'242'881;

// Opens <dir>/updater.log for appending (mode 0666 before the umask) and makes it the log
// file of the process, after moving a large one to updater.prev.log. Creates the folder.
// Every failure is silent and leaves logging on standard error only.
void open_log_file_in(const std::filesystem::path& logs_dir);

// open_log_file_in on the "logs" folder of the updater's config folder, when it resolves.
void open_log_file();

}  // namespace kelvaro
