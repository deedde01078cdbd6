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

#include "tests/support/nobody.h"

namespace kelvaro::test {

// A child process that takes something with `take` (true when it got it) and holds it until
// destroyed. `ok()` is false when it could not.
class HeldByChild {
 public:
  template <class Take>
  explicit HeldByChild(Take take) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char ok = take() ? 1 : 0;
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
  HeldByChild(const HeldByChild&) = delete;
  HeldByChild& operator=(const HeldByChild&) = delete;
  ~HeldByChild() {
    if (release_ >= 0) ::close(release_);
    // A child started later inherited our end of the pipe too, so its end of file alone does
    // not tell the process to go.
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

inline bool become_nobody() {
  return ::setgid(nobody_uid) == 0 && ::setuid(nobody_uid) == 0;
}

// Binds the abstract socket `name` as user nobody, listening unless told otherwise.
class LockSquatter : public HeldByChild {
 public:
  LockSquatter(const std::string& name, bool listen)
      : HeldByChild([&] {
          if (!become_nobody()) return false;
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::memcpy(address.sun_path + 1, name.data(), name.size());
          const auto length =
              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
          const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
          return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                 (!listen || ::listen(fd, 16) == 0);
        }) {}
};

// Holds an exclusive flock, as user nobody, on a file it opened for reading (while it was
// still root, as a user who may read the file would).
class FlockHolder : public HeldByChild {
 public:
  explicit FlockHolder(const std::string& path)
      : HeldByChild([&] {
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          return fd >= 0 && become_nobody() && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }) {}
};

}  // namespace kelvaro::test
