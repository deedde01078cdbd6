#pragma once

// The owner of one file descriptor.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvaro {

// Owns one file descriptor and closes it when it goes out of scope. A negative value holds
// nothing, so the result of a failed open() can be stored and tested directly.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing, e.g. to hand the descriptor to fdopen().
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the held descriptor, ignoring the result, and takes `fd` instead.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

  // Closes now and gives 0 or the errno of the failed close: a written file's delayed write
  // error (NFS, quota) shows only here. Holds nothing afterwards either way.
  int close() noexcept {
    const int old = std::exchange(fd_, -1);
    if (old < 0 || ::close(old) == 0) return 0;
    return errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace kelvaro
