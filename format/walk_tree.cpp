#include "format/walk_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kelvaro {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// `fd` is the open folder; its sub-folders are opened from it without following a link, so
// a folder swapped for a link while the walk runs is never entered.
Status walk(UniqueFd fd, const std::filesystem::path& folder, const std::string& rel_prefix,
            const std::vector<std::string>* skip_names, std::vector<WalkEntry>& out) {
  if (!fd) return fail(fmt::format("read dir {}: {}", folder.string(), last_os_error()));
  DirHandle dir(::fdopendir(fd.get()));
  if (!dir) return fail(fmt::format("read dir {}: {}", folder.string(), last_os_error()));
  fd.release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(fmt::format("read dir entry in {}: {}", folder.string(), last_os_error()));
      }
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (skip_names && std::ranges::find(*skip_names, name) != skip_names->end()) continue;

    const std::filesystem::path full = folder / name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(fmt::format("file type of {}: {}", full.string(), last_os_error()));
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }

    std::string rel = rel_prefix.empty() ? std::string(name) : rel_prefix + "/" + std::string(name);
    if (type == DT_REG) {
      if (!is_valid_utf8(rel)) return fail(fmt::format("non-utf8 path {}", full.string()));
      std::string listed = rel;
      std::ranges::replace(rel, '\\', '/');
      out.push_back(WalkEntry{std::move(rel), full, std::move(listed)});
    } else if (type == DT_DIR) {
      UniqueFd sub_fd(::openat(::dirfd(dir.get()), entry->d_name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (auto sub = walk(std::move(sub_fd), full, rel, nullptr, out); !sub) {
        return forward_error(sub);
      }
    } else {
      return fail(fmt::format("unsupported entry type: {}", full.string()));
    }
  }
}

}  // namespace

Status walk_tree(const std::filesystem::path& folder, const std::filesystem::path& base,
                 const std::vector<std::string>& skip_names, std::vector<WalkEntry>& out) {
  std::string prefix;
  if (folder != base) prefix = folder.lexically_relative(base).generic_string();
  if (prefix == ".") prefix.clear();
  return walk(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder, prefix,
              &skip_names, out);
}

Status walk_tree_at(int folder_fd, const std::filesystem::path& folder,
                    const std::vector<std::string>& skip_names, std::vector<WalkEntry>& out) {
  auto reopened = reopen_folder(folder_fd);
  if (!reopened) {
    return fail(fmt::format("read dir {}: {}", folder.string(), os_error_text(reopened.error())));
  }
  return walk(std::move(*reopened), folder, {}, &skip_names, out);
}

}  // namespace kelvaro
