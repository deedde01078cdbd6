#include "format/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/folder_owner.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace detail {

Status write_new_file_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes,
                         bool sync) {
  // Only a file or a link goes: unlinkat without AT_REMOVEDIR leaves a folder alone.
  ::unlinkat(dir, name.c_str(), 0);
  UniqueFd fd(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(last_os_error());
  give_to_folder_owner(dir, fd.get());
  auto written = write_full(fd.get(), bytes);
  if (written && sync && ::fsync(fd.get()) != 0) written = fail(last_os_error());
  // A failing close can report a delayed write error (NFS, quota); it counts.
  if (int err = fd.close(); written && err != 0 && err != EINTR) written = fail(os_error_text(err));
  if (!written) ::unlinkat(dir, name.c_str(), 0);
  return written;
}

}  // namespace detail

std::filesystem::path append_tmp_suffix(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".tmp";
  return out;
}

Status write_atomic_at(int dir, std::string_view name, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& path) {
  const std::string tmp_name = std::string(name) + ".tmp";
  const std::filesystem::path tmp = append_tmp_suffix(path);
  if (auto written = detail::write_new_file_at(dir, tmp_name, bytes, /*sync=*/true); !written) {
    return fail(fmt::format("write {}: {}", tmp.string(), written.error()));
  }
  if (::renameat(dir, tmp_name.c_str(), dir, std::string(name).c_str()) != 0) {
    const std::string error = last_os_error();
    ::unlinkat(dir, tmp_name.c_str(), 0);
    return fail(fmt::format("rename {} -> {}: {}", tmp.string(), path.string(), error));
  }
  // The new name is durable only with its folder. The file is in place either way, so a
  // failure here (rare, an I/O error) is not reported as a failed write.
  ::fsync(dir);
  return {};
}

Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (Status made = create_parent_dirs(path); !made) return forward_error(made);
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto dir = open_folder(parent);
  if (!dir) {
    return fail(
        fmt::format("write {}: {}", append_tmp_suffix(path).string(), os_error_text(dir.error())));
  }
  return write_atomic_at(dir->get(), path.filename().native(), bytes, path);
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kelvaro
