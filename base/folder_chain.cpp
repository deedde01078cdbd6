#include "base/folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace kelvaro {

namespace {

// Folders held open at once; the process's limit on descriptors is far higher, and the other
// users of descriptors (threads reading files, a parallel removal) need theirs.
constexpr std::size_t max_open_levels = 32;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

OsResult<FolderListing> list_entries(int dir) {
  UniqueFd own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!own) return std::unexpected(errno);
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(own.get()));
  if (!stream) return std::unexpected(errno);
  own.release();
  FolderListing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      listing.error = errno;
      return listing;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.entries.push_back({std::string(name), entry->d_type});
  }
}

OsStatus FolderChain::enter(UniqueFd folder) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(errno);
  levels_.push_back({std::move(folder), st.st_dev, st.st_ino});
  if (levels_.size() - first_open_ > max_open_levels) levels_[first_open_++].fd.reset();
  return {};
}

OsStatus FolderChain::leave() {
  UniqueFd child = std::move(levels_.back().fd);
  levels_.pop_back();
  if (levels_.empty() || levels_.size() > first_open_) return {};
  // The parent was closed on the way down: its child's ".." is it, unless the tree moved.
  Level& parent = levels_.back();
  UniqueFd fd(::openat(child.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (st.st_dev != parent.device || st.st_ino != parent.inode) return std::unexpected(ESTALE);
  parent.fd = std::move(fd);
  --first_open_;
  return {};
}

}  // namespace kelvaro
