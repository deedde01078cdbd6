#pragma once

// A bind mount for one test: a folder bound onto itself read-only (a read-only installation),
// or a file bound onto another (an entry that cannot be removed while it stays). Needs root
// with the right to mount; tests skip when `ok()` is false.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace kelvaro::test {

class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& onto,
            bool read_only = false)
      : onto_(onto) {
    bound_ =
        ::geteuid() == 0 && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ok_ = bound_ && (!read_only || ::mount(nullptr, onto.c_str(), nullptr,
                                           MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (bound_) ::umount2(onto_.c_str(), MNT_DETACH);
  }

  bool ok() const { return ok_; }

 private:
  std::filesystem::path onto_;
  bool bound_ = false;
  bool ok_ = false;
};

}  // namespace kelvaro::test
