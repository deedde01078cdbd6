#pragma once
// A folder of a user other than a home's owner (root's, a third user's) where the owner's links
// may lead a run of root's: filled with what such a run would write, replace or remove there, and
// described as it stands, owners included, to show that the run left it as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/e2e/survey.h"
#include "tests/support/files.h"
#include "tests/support/nobody.h"

namespace kelvaro::test {

// A user who is neither root nor the home's owner, with no entry in the password database.
inline constexpr uid_t third_uid = 4243;

// `folder`, made as `owner`'s with what a run meets below each folder of the home a link may
// stand for (the configuration's, the data's, the desktop, the menu's and the icons'): the
// configuration with a log due to be moved aside, the desktop entries and the icons.
inline void fill_as_users(const std::filesystem::path& folder, uid_t owner) {
  write_file(folder / "Kelvaro/updater/config.json", "{}\n");
  write_file(folder / "Kelvaro/updater/logs/updater.log", std::string(5'300'000, 'x'));
  for (const char* file :
       {"kelvaro.desktop", "applications/kelvaro.desktop", "hicolor/128x128/apps/kelvaro.png",
        "icons/hicolor/128x128/apps/kelvaro.png"}) {
    write_file(folder / file, "not the updater's\n");
  }
  (void)give_tree_to(folder, owner, owner);
}

// survey() with each entry's owner and group in front, the folder's own as ".".
inline Survey survey_with_owners(const std::filesystem::path& folder) {
  Survey out = survey(folder);
  out["."] = "dir";
  for (auto& [rel, what] : out) {
    struct stat st {};
    if (::lstat((folder / rel).c_str(), &st) != 0) {
      what = "missing";
    } else {
      what = fmt::format("{}:{} {}", st.st_uid, st.st_gid, what);
    }
  }
  return out;
}

}  // namespace kelvaro::test
