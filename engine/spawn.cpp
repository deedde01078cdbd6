#include "engine/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "engine/relaunch_args.h"

extern char** environ;

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// The descriptor a child started from an open file finds it at, and the path it runs.
constexpr int image_slot = 3;
constexpr const char* image_path = "/proc/self/fd/3";

// Starts `exec_path` as `argv0` with the arguments. Only the standard streams reach the child
// (and the image, when one is given), whatever this process has open without close-on-exec
// (sockets, the instance lock, the log file). Ignored SIGPIPE (set for the HTTP client) and a
// blocked signal mask would also survive exec, so both are reset.
Result<pid_t> spawn_with(const char* exec_path, const fs::path& argv0,
                         std::span<const std::string> args, int image, int output) {
  const std::string program_text = argv0.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Above the slots the actions below fill, so that none of them overwrites it first.
  UniqueFd moved;
  if (image >= 0) {
    moved.reset(::fcntl(image, F_DUPFD_CLOEXEC, image_slot + 1));
    if (!moved) return fail(last_os_error());
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error_text(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(os_error_text(rc));
  }
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  int rc = 0;
  if (output >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && moved) rc = posix_spawn_file_actions_adddup2(&actions, moved.get(), image_slot);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, moved ? image_slot + 1 : 3);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, exec_path, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

}  // namespace

Result<pid_t> spawn_detached(const fs::path& program, std::span<const std::string> args) {
  return spawn_with(program.c_str(), program, args, -1, -1);
}

Result<pid_t> spawn_image(int image, const fs::path& name, std::span<const std::string> args,
                          int output) {
  return spawn_with(image_path, name, args, image, output);
}

namespace {

Status delegated(const fs::path& binary, const Result<pid_t>& child) {
  if (!child)
    return fail(fmt::format("spawn successor updater {}: {}", binary.string(), child.error()));
  return {};
}

}  // namespace

Status delegate_to_installed(const fs::path& binary, std::span<const std::string> args) {
  return delegated(binary, spawn_detached(binary, delegate_args(args)));
}

Status delegate_to_installed(int image, const fs::path& binary, std::span<const std::string> args) {
  return delegated(binary, spawn_image(image, binary, delegate_args(args)));
}

}  // namespace kelvaro
