/*
 * Opens a file first and checks the open descriptor, so the file checked is the one read; the size
 * check refuses early, and the capped read applies the limit again in case the file has grown.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/byte_buffer.h"
#include "base/file_io.h"
#include "base/unique_fd.h"

namespace kelvaro {

Result<std::uint64_t> small_file_size(int fd, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return fail(fmt::format("larger than {} bytes", cap));
  return size;
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap,
                                    Links links) {
  // The type is checked only after the open, so the open itself must neither wait for a pipe's
  // writer nor take a terminal as the controlling one.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  const UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(last_os_error());
  if (auto size = small_file_size(fd.get(), cap); !size) return forward_error(size);
  return read_all_capped(fd.get(), cap);
}

Result<std::string> read_all_capped(int fd, std::uint64_t cap) {
  ByteBuffer bytes;
  if (auto read = read_all_into(fd, bytes, cap); !read) return forward_error(read);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kelvaro
