#include "app/handover.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/args.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/own_version.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "engine/locate.h"
#include "engine/relaunch_args.h"
#include "engine/spawn.h"
#include "engine/version.h"

extern char** environ;

namespace kelvaro {
namespace {

// Starts the binary with "--version", standard input and error on /dev/null, standard output
// into the write end of a pipe. Gives the child's pid or -1.
pid_t spawn_version_probe(const std::filesystem::path& binary, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The ignored SIGPIPE and the blocked exit signals would survive exec.
  sigset_t defaults;
  sigset_t empty;
  sigemptyset(&defaults);
  sigemptyset(&empty);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);

  std::string path = binary.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::optional<std::string> first_line_version(const std::string& output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  if (output.empty()) return std::nullopt;
  std::string_view line(output);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_whitespace(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

std::optional<std::string> probe_installed_version(const std::filesystem::path& binary,
                                                   std::chrono::milliseconds limit) {
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = spawn_version_probe(binary, write_end.get());
  write_end.reset();
  if (pid < 0) return std::nullopt;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  auto output = read_all(read_end.get());
  if (!output) return std::nullopt;
  return first_line_version(*output);
}

bool hand_over_to_installed(const Session& session, std::span<const std::string> args) {
  auto install = session.find_install();
  if (!install) return false;
  if (exe_inside_dir(*install)) return false;
  if (has_arg(args, "--delegated")) return false;

  const auto binary = *install / "kelvaro-updater";
  const auto version = probe_installed_version(binary);
  if (!version) {
    log_info("standalone: installed updater at {} did not report a version; running as is",
             binary.string());
    return false;
  }
  if (!is_newer_than_own(*version)) return false;
  log_info("standalone {} is older than installed {}; delegating to {}", kOwnVersion, *version,
           binary.string());
  if (auto done = delegate_to_installed(binary, args); !done) {
    log_warn("delegation to installed updater failed: {}; running as is", done.error());
    return false;
  }
  return true;
}

}  // namespace kelvaro
