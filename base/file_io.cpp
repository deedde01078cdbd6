#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace {

// From this size on a read buffer is worth huge pages.
constexpr std::size_t huge_read = std::size_t{4} << 20;

// Calls `io(done)` (a read or write of the rest, from `done` on) until `size` bytes are done
// or it gives 0; repeats interrupted calls.
template <class Io>
Result<std::size_t> repeat_io(std::size_t size, Io io) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = io(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

Result<std::size_t> read_full(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  return repeat_io(size, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

Result<std::size_t> pread_full(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(data);
  return repeat_io(size, [&](std::size_t done) {
    return ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

Status write_full(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  auto written =
      repeat_io(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
  if (!written) return forward_error(written);
  // write() gives 0 only for an empty request; anything short of the whole is an error.
  if (*written < size) return fail(os_error_text(EIO));
  return {};
}

Status write_full(int fd, std::span<const std::uint8_t> bytes) {
  return write_full(fd, bytes.data(), bytes.size());
}

Status write_full(int fd, std::string_view bytes) {
  return write_full(fd, bytes.data(), bytes.size());
}

Result<std::string> read_all(int fd) {
  // Sized from the file itself, so a large record is read straight into its final buffer
  // instead of through a small piece buffer into a string that keeps growing. One byte more
  // than the size lets the end of the file show without growing; a file that grows while it
  // is read is still read whole.
  struct stat st {};
  std::size_t capacity = 8192;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    capacity = static_cast<std::size_t>(st.st_size) + 1;
  std::string bytes;
  std::optional<std::string> error;
  bool at_end = false;
  while (!error && !at_end) {
    if (bytes.size() == capacity) capacity *= 2;
    const std::size_t old_size = bytes.size();
    bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      // The new part of the buffer is not touched yet.
      if (capacity - old_size >= huge_read) advise_huge_pages(data + old_size, capacity - old_size);
      auto got = read_full(fd, data + old_size, capacity - old_size);
      if (!got) {
        error = std::move(got.error());
        return old_size;
      }
      at_end = old_size + *got < capacity;
      return old_size + *got;
    });
  }
  if (error) return fail(std::move(*error));
  return bytes;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  return read_all(fd.get());
}

Status read_all_into(int fd, ByteBuffer& out, std::uint64_t cap) {
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  out.clear();
  const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", cap)); };
  if (expected > cap) return too_large();
  // One byte more than the size shows the end of the file without another read; a file that
  // grows meanwhile is still read whole, up to one byte past the cap.
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX - 1)) + 1;
  std::size_t room = std::min(std::max<std::size_t>(expected + 1, 8192), limit);
  for (;;) {
    out.reserve(out.size() + room);
    const std::size_t old_size = out.size();
    const std::size_t end = std::min(out.capacity(), limit);
    out.resize(end);
    auto got = read_full(fd, out.data() + old_size, end - old_size);
    if (!got) {
      out.clear();
      return forward_error(got);
    }
    out.resize(old_size + *got);
    if (out.size() > cap) {
      out.clear();
      return too_large();
    }
    if (out.size() < end) return {};
    room = out.size();
  }
}

Status create_parent_dirs(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  // Folder by folder through descriptors, so that one made in another user's folder is theirs.
  auto made = make_folder_path(parent);
  if (!made)
    return fail(fmt::format("create dir {}: {}", parent.string(), os_error_text(made.error())));
  return {};
}

}  // namespace kelvaro
