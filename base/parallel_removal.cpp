#include "base/parallel_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/no_follow.h"
#include "base/parallel.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace {

// Folders held open while the files are gathered, at most: bounds the descriptors. The files
// of the folders beyond go in the second pass.
constexpr std::size_t max_open_folders = 256;

struct FileToRemove {
  std::size_t folder;  // index into the open folders
  std::string name;
};

// The files below the open folder `top`, never through a link and never off the file system
// `home`, with the folders they are in, kept open.
void gather_files(UniqueFd top, const FileSystemId& home, std::vector<UniqueFd>& folders,
                  std::vector<FileToRemove>& files) {
  folders.push_back(std::move(top));
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const int folder = folders[i].get();
    auto names = list_folder(folder);
    if (!names) continue;
    for (auto& name : *names) {
      struct stat st {};
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        files.push_back({i, std::move(name)});
        continue;
      }
      if (folders.size() >= max_open_folders) continue;
      UniqueFd below(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!below) continue;
      const auto own = file_system_of(below.get());
      if (own && *own == home) folders.push_back(std::move(below));
    }
  }
}

}  // namespace

OsStatus remove_tree_below_in_parallel(int dir, std::string_view rel) {
  const auto home = file_system_of(dir);
  if (auto top = open_dir_below(dir, rel, StayOn{dir}); top && home) {
    std::vector<UniqueFd> folders;
    std::vector<FileToRemove> files;
    gather_files(std::move(*top), *home, folders, files);
    // Errors are left to the second pass, which meets the same entries again.
    (void)for_each_in_order(files.size(), usable_cores(), [&](std::size_t, std::size_t i) {
      ::unlinkat(folders[files[i].folder].get(), files[i].name.c_str(), 0);
      return true;
    });
  }
  return remove_tree_below(dir, rel);
}

}  // namespace kelvaro
