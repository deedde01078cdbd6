#include "app/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "base/log.h"
#include "base/unique_fd.h"
#include "engine/config.h"

namespace kelvaro {

void open_log_file_in(const std::filesystem::path& logs_dir) {
  LogFile::open_once([&]() -> int {
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    if (ec) return -1;
    const auto log = logs_dir / "updater.log";
    const auto size = std::filesystem::file_size(log, ec);
    if (!ec && size >= log_rotate_bytes) {
      std::filesystem::rename(log, logs_dir / "updater.prev.log", ec);
    }
    // Non-blocking, so that a pipe in the log's place cannot hold the start (without a reader
    // the open fails at once); only a regular file is written to.
    UniqueFd fd(::open(log.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd.release();
  });
}

void open_log_file() {
  auto dir = updater_config_dir();
  if (!dir) return;
  open_log_file_in(*dir / "logs");
}

}  // namespace kelvaro
