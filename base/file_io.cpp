#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace {

// From this size on a read file is worth huge pages.
constexpr std::size_t huge_read = std::size_t{4} << 20;

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // Sized from the file itself, so a large record is read straight into its final buffer
  // instead of through a small piece buffer into a string that keeps growing. One byte more
  // than the size lets the end of the file show without growing; a file that grows while it
  // is read is still read whole.
  struct stat st {};
  std::size_t capacity = 8192;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    capacity = static_cast<std::size_t>(st.st_size) + 1;
  std::string bytes;
  bool failed = false, at_end = false;
  while (!failed && !at_end) {
    if (bytes.size() == capacity) capacity *= 2;
    bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      // The new part of the buffer is not touched yet.
      if (capacity - bytes.size() >= huge_read)
        advise_huge_pages(data + bytes.size(), capacity - bytes.size());
      std::size_t size = bytes.size();
      while (size < capacity) {
        const ssize_t got = ::read(fd.get(), data + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          (got < 0 ? failed : at_end) = true;
          break;
        }
        size += static_cast<std::size_t>(got);
      }
      return size;
    });
  }
  if (failed) return std::nullopt;
  return bytes;
}

Status create_parent_dirs(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(fmt::format("create dir {}: {}", parent.string(), os_error_text(ec.value())));
  return {};
}

}  // namespace kelvaro
