#pragma once

// Bind mounts for one test: a folder bound onto itself read-only (a read-only installation),
// or a file bound onto another (an entry that cannot be removed while it stays). Need root
// with the right to mount; tests skip when `ok()` is false.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace kelvaro::test {

class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(const std::filesystem::path& where) : where_(where) {
    if (::geteuid() != 0 || ::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return;
    bound_ = true;
    ok_ = ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
  ~ReadOnlyBind() {
    if (bound_) ::umount2(where_.c_str(), MNT_DETACH);
  }

  bool ok() const { return ok_; }

 private:
  std::filesystem::path where_;
  bool bound_ = false;
  bool ok_ = false;
};

class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& onto) : onto_(onto) {
    ok_ = ::geteuid() == 0 && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() { unmount(); }

  bool unmount() {
    if (!ok_) return false;
    ok_ = false;
    return ::umount2(onto_.c_str(), MNT_DETACH) == 0;
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path onto_;
  bool ok_ = false;
};

}  // namespace kelvaro::test
