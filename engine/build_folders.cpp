/*
 * Derives the folders of an installation from its file paths alone and removes those left empty. A
 * folder list is computed first from the two manifests, without touching the disk, and its
 * deepest-first order lets removal empty a parent before reaching it.
 */
#include "engine/build_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "base/no_follow.h"

namespace kelvaro {

std::vector<std::string> folders_of(std::span<const std::string> paths) {
  std::set<std::string> folders;
  for (std::string_view rel : paths) {
    for (std::string_view parent = split_last(rel).first; !parent.empty();
         parent = split_last(parent).first) {
      if (!folders.emplace(parent).second) break;  // and every folder above it too
    }
  }
  std::vector<std::string> order(folders.begin(), folders.end());
  // More slashes means deeper, so "a/b" comes before "a"; the stable sort keeps equally deep
  // folders in the set's alphabetical order.
  std::ranges::stable_sort(order, std::ranges::greater{},
                           [](const std::string& rel) { return std::ranges::count(rel, '/'); });
  return order;
}

std::vector<std::string> folders_left_by(const Manifest& installed, const Manifest& manifest) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> in_build;
  for (const auto& file : manifest.files) {
    kept.push_back(file.path);
    in_build.insert(file.path);
  }
  std::vector<std::string> removed;
  for (const auto& file : installed.files) {
    if (!in_build.contains(file.path)) removed.push_back(file.path);
  }
  const std::vector<std::string> build_folders = folders_of(kept);
  // These views point into build_folders, which must stay alive and unchanged until the filtering
  // below is done.
  const std::unordered_set<std::string_view> needed(build_folders.begin(), build_folders.end());
  std::vector<std::string> left = folders_of(removed);
  // If "a/b/x" goes and "a/y" stays, the candidates are "a/b" and "a", and only "a/b" is left.
  // Erasing keeps the deepest-first order.
  std::erase_if(left, [&](const std::string& rel) { return needed.contains(rel); });
  return left;
}

bool remove_empty_folder_at(int install_fd, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  auto dir = open_dir_below(install_fd, parent);
  return dir && ::unlinkat(dir->get(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

void remove_empty_folders(int install_fd, std::span<const std::string> folders) {
  for (const auto& rel : folders) (void)remove_empty_folder_at(install_fd, rel);
}

}  // namespace kelvaro
