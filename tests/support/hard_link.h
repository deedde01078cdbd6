#pragma once

// A hard link made as another user would make it to a file that user does not own: with the
// kernel's fs.protected_hardlinks off just for the `ln` (the kernel's own default, which
// distributions turn on), then set back. Needs root and setpriv.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace kelvaro::test {

inline constexpr const char* protected_hardlinks = "/proc/sys/fs/protected_hardlinks";

// Why such a link cannot be made here, empty when it can.
inline std::string cannot_link_as_another_user() {
  if (::geteuid() != 0) return "needs root to run ln as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "needs setpriv";
  if (::access(protected_hardlinks, W_OK) != 0) {
    return fmt::format("needs {} to be writable", protected_hardlinks);
  }
  return "";
}

// `link` as a second name of `target`, made by `ln` running as `uid`; whether it was made.
inline bool link_as(uid_t uid, const std::filesystem::path& target,
                    const std::filesystem::path& link) {
  // Tests run in parallel: one that read the setting while another had it off would leave it
  // off. The setting is read, changed and set back under a lock of the whole machine.
  const UniqueFd guard(::open("/tmp/kelvaro-test-protected-hardlinks.lock",
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!guard || ::flock(guard.get(), LOCK_EX) != 0) return false;
  std::string saved;
  std::ifstream(protected_hardlinks) >> saved;
  if (saved.empty()) return false;
  const auto set = [](const std::string& value) {
    std::ofstream setting(protected_hardlinks);
    setting << value << '\n';
    return static_cast<bool>(setting.flush());
  };
  if (!set("0")) return false;
  const std::string reuid = fmt::format("--reuid={}", uid), regid = fmt::format("--regid={}", uid);
  const char* argv[] = {"setpriv", reuid.c_str(),  regid.c_str(), "--clear-groups",
                        "/bin/ln", target.c_str(), link.c_str(),  nullptr};
  pid_t pid = -1;
  int status = -1;
  if (::posix_spawn(&pid, "/usr/bin/setpriv", nullptr, nullptr, const_cast<char**>(argv),
                    environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  const bool restored = set(saved);
  return restored && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvaro::test
