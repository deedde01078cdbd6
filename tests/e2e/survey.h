#pragma once
// What a folder holds, entry by entry, to compare a tree before and after a run byte for byte.

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "tests/support/files.h"

namespace kelvaro::test {

namespace fs = std::filesystem;

// Path -> what is there: "file {mode} {content}", "dir {mode}" or "link {target}".
using Survey = std::map<std::string, std::string>;

// Everything below `root`, links not followed; the relative paths in `skip` are left out with
// everything below them.
inline Survey survey(const fs::path& root, const std::set<std::string>& skip = {}) {
  Survey out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (skip.contains(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    const auto mode = static_cast<unsigned>(status.permissions());
    if (fs::is_symlink(status)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[rel] = fmt::format("dir {:o}", mode);
    } else {
      out[rel] = fmt::format("file {:o} {}", mode, read_file(it->path()));
    }
  }
  return out;
}

// The entries added, changed and removed from `before` to `after`, one line each; empty when
// the two are the same.
inline std::string describe_difference(const Survey& before, const Survey& after) {
  std::string text;
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end())
      text += "added " + path + "\n";
    else if (it->second != what)
      text += "changed " + path + "\n";
  }
  for (const auto& [path, what] : before) {
    if (!after.contains(path)) text += "removed " + path + "\n";
  }
  return text;
}

}  // namespace kelvaro::test
