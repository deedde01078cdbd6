#include "engine/spawn.h"

#include <signal.h>
#include <spawn.h>

#include <vector>

#include <fmt/format.h>

#include "engine/relaunch_args.h"

extern char** environ;

namespace kelvaro {

namespace fs = std::filesystem;

Result<pid_t> spawn_detached(const fs::path& program, std::span<const std::string> args) {
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error_text(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(os_error_text(rc));
  }
  // Only the standard streams reach the child, whatever this process has open without
  // close-on-exec (sockets, the instance lock, the log file). Ignored SIGPIPE (set for the
  // HTTP client) and a blocked signal mask would also survive exec, so both are reset.
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

Status delegate_to_installed(const fs::path& binary, std::span<const std::string> args) {
  auto child = spawn_detached(binary, delegate_args(args));
  if (!child)
    return fail(fmt::format("spawn successor updater {}: {}", binary.string(), child.error()));
  return {};
}

}  // namespace kelvaro
