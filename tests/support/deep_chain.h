#pragma once

// A chain of nested folders "d/d/d/…" deeper than a path can name (4096 bytes), made through
// descriptors, with a file "f" at its bottom when asked; removed at the end by `rm -rf`, which
// takes a tree of any depth, so that the test's own cleanup does not depend on the code it tests.
// Where an unlink waits for the disk (a file system mounted with `discard`), tens of thousands
// of folders take long to remove: tests that need no particular file system make theirs in
// fast_temp_dir().

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {

class DeepChain {
 public:
  // The chain `levels` deep at `top` (whose folder exists); false from ok() when it could not be
  // made.
  DeepChain(std::filesystem::path top, int levels, bool with_file = false)
      : top_(std::move(top)), levels_(levels) {
    UniqueFd dir(::open(top_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string first = top_.filename().string();
    for (int level = 0; level < levels && dir; ++level) {
      const char* name = level == 0 ? first.c_str() : "d";
      if (::mkdirat(dir.get(), name, 0755) != 0) return;
      dir = UniqueFd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ok_ = dir && (!with_file || add_file());
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;
  ~DeepChain() { remove(); }

  bool ok() const { return ok_; }

  // Puts the file "f" at the bottom.
  bool add_file() const {
    UniqueFd dir(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 1; level < levels_ && dir; ++level) {
      dir = UniqueFd(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return dir && UniqueFd(::openat(dir.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).valid();
  }

  // Whatever is left at the chain's place goes.
  void remove() const { (void)std::system(fmt::format("rm -rf -- '{}'", top_.string()).c_str()); }

  // The file at the bottom, relative to the chain's folder: "top/d/…/d/f".
  std::string file_rel() const {
    std::string rel = top_.filename().string();
    for (int level = 1; level < levels_; ++level) rel += "/d";
    return rel + "/f";
  }

 private:
  std::filesystem::path top_;
  int levels_;
  bool ok_ = false;
};

// A temporary folder in memory (/dev/shm) where there is one, else as TempDir makes it.
inline TempDir fast_temp_dir() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return TempDir("/dev/shm/kelvaro-test-XXXXXX");
  return TempDir();
}

}  // namespace kelvaro::test
