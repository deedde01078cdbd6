#pragma once

// A small tmpfs mounted for one test (a full disk, another file system inside a folder).
// Needs root with the right to mount; tests skip when `ok()` is false.

#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace kelvaro::test {

class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
    std::filesystem::create_directories(where);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    ok_ = ::geteuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() { unmount(); }

  // Takes the file system away before the end of the test; true when it was mounted.
  bool unmount() {
    if (!ok_) return false;
    ok_ = false;
    return ::umount2(where_.c_str(), MNT_DETACH) == 0;
  }

  bool ok() const { return ok_; }
  // Grows (or shrinks) the file system.
  bool resize(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return ok_ && ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  std::filesystem::path where_;
  bool ok_ = false;
};

}  // namespace kelvaro::test
