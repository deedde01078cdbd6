#include "format/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace detail {

Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(last_os_error());
  if (auto written = write_full(fd.get(), bytes); !written) return forward_error(written);
  // A failing close can report a delayed write error (NFS, quota); it counts.
  if (int err = fd.close(); err != 0 && err != EINTR) return fail(os_error_text(err));
  return {};
}

}  // namespace detail

std::filesystem::path append_tmp_suffix(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".tmp";
  return out;
}

Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (Status made = create_parent_dirs(path); !made) return forward_error(made);
  const std::filesystem::path tmp = append_tmp_suffix(path);
  if (auto written = detail::write_whole_file(tmp, bytes); !written) {
    return fail(fmt::format("write {}: {}", tmp.string(), written.error()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(fmt::format("rename {} -> {}: {}", tmp.string(), path.string(), last_os_error()));
  }
  return {};
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kelvaro
