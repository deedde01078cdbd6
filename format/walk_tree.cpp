#include "format/walk_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/folder_chain.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kelvaro {
namespace {

// One folder of the walk: its listing, the next entry, and where its path ends in the texts.
struct WalkLevel {
  FolderListing listing;
  std::size_t next = 0;
  std::size_t full_size = 0;
  std::size_t rel_size = 0;
};

// `fd` is the open folder (or none, its errno set); its sub-folders are opened from it without
// following a link, so a folder swapped for a link while the walk runs is never entered. Depth
// first, each folder's entries in the order the system lists them; the paths of the folders
// being walked are one string each, cut back on the way up.
Status walk(UniqueFd fd, const std::filesystem::path& folder, const std::string& rel_prefix,
            const std::vector<std::string>* skip_names, std::vector<WalkEntry>& out) {
  const int open_error = errno;
  std::string full = folder.string();
  std::string rel = rel_prefix;
  // The first level's names join the folder as a path's `/` does.
  const bool first_separator = folder.has_filename();
  FolderChain chain;
  std::vector<WalkLevel> levels;
  // Goes into the folder `full` names, opened as `opened` (none: the open's errno).
  const auto enter = [&](UniqueFd opened, int error) -> Status {
    auto listing =
        opened ? list_entries(opened.get()) : OsResult<FolderListing>(std::unexpected(error));
    if (listing) {
      if (auto entered = chain.enter(std::move(opened)); !entered)
        listing = std::unexpected(entered.error());
    }
    if (!listing) return fail(fmt::format("read dir {}: {}", full, os_error_text(listing.error())));
    levels.push_back({std::move(*listing), 0, full.size(), rel.size()});
    return {};
  };
  if (auto entered = enter(std::move(fd), open_error); !entered) return entered;
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    full.resize(level.full_size);
    rel.resize(level.rel_size);
    if (level.next == level.listing.entries.size()) {
      if (level.listing.error != 0) {
        return fail(
            fmt::format("read dir entry in {}: {}", full, os_error_text(level.listing.error)));
      }
      levels.pop_back();
      if (auto left = chain.leave(); !left && !levels.empty()) {
        full.resize(levels.back().full_size);
        return fail(fmt::format("read dir {}: {}", full, os_error_text(left.error())));
      }
      continue;
    }
    const ListedEntry& entry = level.listing.entries[level.next++];
    const std::string& name = entry.name;
    if (levels.size() == 1 && skip_names &&
        std::ranges::find(*skip_names, name) != skip_names->end()) {
      continue;
    }
    if (levels.size() > 1 || first_separator) full += '/';
    full += name;
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(chain.current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(fmt::format("file type of {}: {}", full, last_os_error()));
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (!rel.empty()) rel += '/';
    rel += name;
    if (type == DT_REG) {
      if (!is_valid_utf8(rel)) return fail(fmt::format("non-utf8 path {}", full));
      std::string listed = rel;
      std::string shown = rel;
      std::ranges::replace(shown, '\\', '/');
      out.push_back(WalkEntry{std::move(shown), full, std::move(listed)});
    } else if (type == DT_DIR) {
      UniqueFd sub(
          ::openat(chain.current(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (auto entered = enter(std::move(sub), errno); !entered) return entered;
    } else {
      return fail(fmt::format("unsupported entry type: {}", full));
    }
  }
  return {};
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
