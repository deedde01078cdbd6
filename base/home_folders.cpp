#include "base/home_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/env.h"
#include "base/no_follow.h"
#include "base/result.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The kernel's own limit of links on one path.
constexpr int max_links = 40;

// The components of a path, empty ones and "." left out; "..", which may follow a link, stays.
std::deque<std::string> parts_of(const fs::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part.native());
  }
  return parts;
}

// The parts of `path` after those of `folder`, when `path` lies in it.
std::optional<std::deque<std::string>> parts_below(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::deque<std::string> parts = parts_of(path);
  for (const std::string& own : parts_of(folder)) {
    if (parts.empty() || parts.front() != own) return std::nullopt;
    parts.pop_front();
  }
  return parts;
}

std::string belongs_to(uid_t uid, uid_t owner) {
  return fmt::format("belongs to uid {}, not to the home's owner (uid {})", uid, owner);
}

HomeMiss os_miss(int error) {
  return HomeMiss{.error = error, .stop = {}};
}

OsResult<struct stat> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

OsResult<std::string> link_target(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(n) == target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// One walk to a folder for the owner of a home: the folders reached from where it started, the
// components still to go, and the last link it followed (named in a stop).
class Walk {
 public:
  Walk(int home, const fs::path& home_path, const fs::path& home_real, uid_t owner, bool make)
      : home_(home), home_path_(home_path), home_real_(home_real), owner_(owner), make_(make) {}

  HomeResult<UniqueFd> to(const fs::path& folder) {
    if (auto started = start_for(folder); !started) return std::unexpected(started.error());
    while (!todo_.empty()) {
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      auto stepped = name == ".." ? up() : down(name);
      if (!stepped) return std::unexpected(stepped.error());
    }
    const Level& last = levels_.back();
    if (last.uid != owner_) return std::unexpected(stop(last.shown, last.uid));
    return std::move(levels_.back().fd);
  }

 private:
  // A folder reached: `trusted` while it and every folder above it are root's on a walk from
  // "/", where only root can change what they hold.
  struct Level {
    UniqueFd fd;
    fs::path shown;
    uid_t uid = 0;
    bool trusted = false;
  };

  // "{part} belongs to …", or after a link "{link} leads to {part}, which belongs to …".
  HomeMiss stop(const fs::path& part, uid_t uid) const {
    if (via_.empty()) return HomeMiss{.error = 0, .stop = not_the_home_owners(part, uid, owner_)};
    return HomeMiss{.error = 0,
                    .stop = fmt::format("{} leads to {}, which {}", via_.string(), part.string(),
                                        belongs_to(uid, owner_))};
  }

  // Begins at the home for a path inside it, else at "/".
  HomeResult<void> start_for(const fs::path& path) {
    std::optional<std::deque<std::string>> rest = parts_below(path, home_path_);
    if (!rest) rest = parts_below(path, home_real_);
    levels_.clear();
    if (rest) {
      UniqueFd fd(::fcntl(home_, F_DUPFD_CLOEXEC, 0));
      if (!fd) return std::unexpected(os_miss(errno));
      levels_.push_back({std::move(fd), home_path_, owner_, false});
      todo_ = std::move(*rest);
      return {};
    }
    UniqueFd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_miss(errno));
    auto st = stat_of(fd.get());
    if (!st) return std::unexpected(os_miss(st.error()));
    if (st->st_uid != 0 && st->st_uid != owner_) return std::unexpected(stop("/", st->st_uid));
    levels_.push_back({std::move(fd), "/", st->st_uid, st->st_uid == 0});
    todo_ = parts_of(path);
    return {};
  }

  // Goes on from the absolute path `path`, the components still to go after it.
  HomeResult<void> restart(fs::path path) {
    for (const std::string& part : todo_) path /= part;
    return start_for(path);
  }

  // ".." of the folder reached: the one above it; above the home, the home's parent by the
  // home's own path. "/" stays where it is.
  HomeResult<void> up() {
    if (levels_.size() > 1) {
      levels_.pop_back();
      return {};
    }
    if (levels_.front().shown == "/") return {};
    return restart((home_real_.empty() ? home_path_ : home_real_).parent_path());
  }

  // Whether a folder of `st` may be entered from `parent`, else the stop.
  HomeResult<void> admit(const Level& parent, const fs::path& shown, const struct stat& st) const {
    if (st.st_uid == owner_ || (parent.trusted && st.st_uid == 0)) return {};
    return std::unexpected(stop(shown, st.st_uid));
  }

  HomeResult<void> enter(UniqueFd fd, fs::path shown) {
    auto st = stat_of(fd.get());
    if (!st) return std::unexpected(os_miss(st.error()));
    const Level& parent = levels_.back();
    if (auto admitted = admit(parent, shown, *st); !admitted) return admitted;
    const bool trusted = parent.trusted && st->st_uid == 0;
    levels_.push_back({std::move(fd), std::move(shown), st->st_uid, trusted});
    return {};
  }

  // The folder `name` of the folder reached: entered, made, or a link followed.
  HomeResult<void> down(const std::string& name) {
    const Level& here = levels_.back();
    fs::path shown = here.shown / name;
    for (int attempt = 0; attempt < 3; ++attempt) {
      UniqueFd fd(::openat(here.fd.get(), name.c_str(), dir_flags));
      if (fd) return enter(std::move(fd), std::move(shown));
      const int error = errno;
      if (error == ENOENT) {
        if (!make_) return std::unexpected(os_miss(ENOENT));
        // Nothing is made in a folder of root's, not even one above the owner's.
        if (here.uid != owner_) return std::unexpected(stop(here.shown, here.uid));
        auto made = make_dirs_below(here.fd.get(), name);
        if (!made) return std::unexpected(os_miss(made.error()));
        return enter(std::move(*made), std::move(shown));
      }
      // A link, or a file: O_NOFOLLOW and O_DIRECTORY give either error for either.
      if (error != ELOOP && error != ENOTDIR) return std::unexpected(os_miss(error));
      struct stat st {};
      if (::fstatat(here.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile: look again
        return std::unexpected(os_miss(errno));
      }
      if (S_ISDIR(st.st_mode)) continue;  // a folder again meanwhile
      if (!S_ISLNK(st.st_mode)) return std::unexpected(os_miss(ENOTDIR));
      if (++links_ > max_links) return std::unexpected(os_miss(ELOOP));
      auto target = link_target(here.fd.get(), name);
      if (!target) {
        if (target.error() == EINVAL || target.error() == ENOENT) continue;
        return std::unexpected(os_miss(target.error()));
      }
      via_ = std::move(shown);
      const fs::path to(*target);
      if (to.is_absolute()) return restart(to);
      std::deque<std::string> parts = parts_of(to);
      todo_.insert(todo_.begin(), parts.begin(), parts.end());
      return {};
    }
    return std::unexpected(os_miss(ELOOP));  // the entry keeps changing under us
  }

  int home_;
  const fs::path& home_path_;
  const fs::path& home_real_;
  uid_t owner_;
  bool make_;
  std::vector<Level> levels_;
  std::deque<std::string> todo_;
  fs::path via_;
  int links_ = 0;
};

}  // namespace

std::string HomeMiss::text() const {
  return stopped() ? stop : os_error_text(error);
}

std::string not_the_home_owners(const fs::path& part, uid_t uid, uid_t owner) {
  return fmt::format("{} {}", part.string(), belongs_to(uid, owner));
}

HomeFolders HomeFolders::of_process() {
  HomeFolders folders;
  const auto home = read_env_var("HOME");
  if (!home || !home->starts_with('/')) return folders;
  auto fd = open_folder(*home);
  if (!fd) return folders;
  auto st = stat_of(fd->get());
  if (!st || st->st_uid == ::geteuid()) return folders;
  std::error_code ec;
  fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd->get()), ec);
  if (ec) real.clear();
  folders.home_ = Home{std::move(*fd), *home, std::move(real), st->st_uid};
  return folders;
}

std::optional<uid_t> HomeFolders::other_owner() const {
  if (!home_) return std::nullopt;
  return home_->owner;
}

HomeResult<UniqueFd> HomeFolders::open(const fs::path& folder, bool make) const {
  if (!home_) {
    auto fd = make ? make_folder_path(folder) : open_folder(folder);
    if (!fd) return std::unexpected(os_miss(fd.error()));
    return std::move(*fd);
  }
  std::error_code ec;
  const fs::path whole = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (ec) return std::unexpected(os_miss(ec.value()));
  return Walk(home_->fd.get(), home_->path, home_->real, home_->owner, make).to(whole);
}

HomeResult<void> HomeFolders::check(int fd, const fs::path& shown) const {
  if (!home_) return {};
  auto st = stat_of(fd);
  if (!st) return std::unexpected(os_miss(st.error()));
  if (st->st_uid == home_->owner) return {};
  return std::unexpected(
      HomeMiss{.error = 0, .stop = not_the_home_owners(shown, st->st_uid, home_->owner)});
}

}  // namespace kelvaro
