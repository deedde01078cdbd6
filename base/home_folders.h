#pragma once

// The folders a run makes, writes and removes for the user whose HOME it has: the updater's
// configuration, log and lock, the user's data, the desktop entries and the icon. With the HOME
// of another user (root's run for a user, sudo -E) each of them is reached one component at a
// time from descriptors, the links on the way resolved here (readlinkat), and only through that
// user's own folders: a user's links never lead such a run into a folder of root's or of a third
// user's, and its own links into its own folders (a dotfile manager's) keep working.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace kelvaro {

// Why a folder was not reached: the system's error, or a part of the way that stops it.
struct HomeMiss {
  int error = 0;     // the errno, when nothing stopped the way
  std::string stop;  // why the way stops, for the caller's one warning; empty for an errno

  bool stopped() const { return !stop.empty(); }
  // `stop`, else the system's error text.
  std::string text() const;
};

template <class T>
using HomeResult = std::expected<T, HomeMiss>;

// "{part} belongs to uid {uid}, not to the home's owner (uid {owner})".
std::string not_the_home_owners(const std::filesystem::path& part, uid_t uid, uid_t owner);

class HomeFolders {
 public:
  // For HOME as it is now: another user's when it is absolute, opens as a folder (its own path's
  // links followed) and belongs to a user other than the process's effective one.
  static HomeFolders of_process();

  // The owner of HOME when it is another user's; none when it is the process's own, or when
  // there is none, and then every folder is reached by its path, as a user's own run does.
  std::optional<uid_t> other_owner() const;

  // The folder `folder`, made with its missing parents when `make`. Without another user's home:
  // make_folder_path, or open_folder. Under another user's home: a path inside the home is
  // walked from the home's descriptor, any other (an XDG folder elsewhere, a link's absolute
  // target) from "/", one component at a time; a link is read and its target walked in its
  // place (40 at most, else ELOOP); a ".." above the home goes on from the home's parent. Every
  // folder on the way must be the home owner's, but for root's folders on a walk from "/" that
  // lie above the first of the owner's ("/", "/home", "/tmp"); the folder reached, and each one a
  // folder is made in, must be the owner's. Any other stops the way there (`HomeMiss::stop`
  // names it), before anything is made below it. Folders are made as make_dirs_below makes them
  // and then checked as any other.
  HomeResult<UniqueFd> open(const std::filesystem::path& folder, bool make) const;

  // Under another user's home, the folder open as `fd`, shown as `shown`, when it is not the
  // home owner's: a stop. Nothing without another user's home.
  HomeResult<void> check(int fd, const std::filesystem::path& shown) const;

 private:
  struct Home {
    UniqueFd fd;
    std::filesystem::path path;  // HOME as it is given
    std::filesystem::path real;  // where the kernel has the folder, when it tells
    uid_t owner = 0;
  };
  std::optional<Home> home_;
};

}  // namespace kelvaro
