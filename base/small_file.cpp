#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace {

std::unexpected<std::string> too_large(std::uint64_t cap) {
  return fail(fmt::format("larger than {} bytes", cap));
}

}  // namespace

Result<std::uint64_t> small_file_size(int fd, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return too_large(cap);
  return size;
}

Result<std::string> read_capped(int fd, std::uint64_t expected, std::uint64_t cap) {
  // One byte past the cap shows a file that is too large (or grew too large) without reading
  // more of it; one byte past the expected size shows the end without another round.
  const std::uint64_t limit = std::min<std::uint64_t>(cap, SIZE_MAX - 1) + 1;
  std::size_t capacity = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(expected + 1, std::min<std::uint64_t>(8192, limit), limit));
  std::string bytes;
  std::optional<std::string> error;
  for (;;) {
    const std::size_t old_size = bytes.size();
    bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      auto got = read_full(fd, data + old_size, capacity - old_size);
      if (!got) {
        error = std::move(got.error());
        return old_size;
      }
      return old_size + *got;
    });
    if (error) return fail(std::move(*error));
    if (bytes.size() > cap) return too_large(cap);
    if (bytes.size() < capacity) return bytes;
    capacity =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit));
  }
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap,
                                    Links links) {
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  const UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(last_os_error());
  auto size = small_file_size(fd.get(), cap);
  if (!size) return forward_error(size);
  return read_capped(fd.get(), *size, cap);
}

}  // namespace kelvaro
