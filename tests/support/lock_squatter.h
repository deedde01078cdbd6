#pragma once

// Processes of another user (nobody) that hold what the updater locks, the way a hostile local
// user squats its instance lock or an install folder's lock. Need root to change user.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kelvaro::test {

inline constexpr uid_t nobody_uid = 65534;

class LockSquatter {
 public:
  // Binds `name` as user nobody, listening unless told otherwise, and holds it until
  // destroyed. `ok()` is false when the name could not be taken (or we are not root).
  LockSquatter(const std::string& name, bool listen) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char ok = 0;
      if (::setgid(nobody_uid) == 0 && ::setuid(nobody_uid) == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            (!listen || ::listen(fd, 16) == 0)) {
          ok = 1;
        }
      }
      (void)::write(ready[1], &ok, 1);
      char byte;
      (void)::read(release[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    ok_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  LockSquatter(const LockSquatter&) = delete;
  LockSquatter& operator=(const LockSquatter&) = delete;
  ~LockSquatter() {
    if (release_ >= 0) ::close(release_);
    // A squatter started later inherited our end of the pipe too, so its end of file alone
    // does not tell the process to go.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

// A process of user nobody holding an exclusive flock on a file it opened for reading (opened
// while it was still root, as a user who may read the file would), until destroyed. `ok()` is
// false when the lock could not be taken (or we are not root).
class FlockHolder {
 public:
  explicit FlockHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const char ok = fd >= 0 && ::setgid(nobody_uid) == 0 && ::setuid(nobody_uid) == 0 &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      (void)::write(ready[1], &ok, 1);
      char byte;
      (void)::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    ok_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;
  ~FlockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

}  // namespace kelvaro::test
