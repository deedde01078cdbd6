#include "app/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "base/args.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/own_version.h"
#include "base/private_group.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "engine/locate.h"
#include "engine/self_update.h"
#include "engine/spawn.h"
#include "engine/version.h"

namespace kelvaro {
namespace {

// Why a file or folder of the given metadata may not be trusted to run as this process's
// user, or none: its owner is another user, or others may write it, or its group may and that
// group is not its owner's private one (a umask of 002 makes every file group-writable).
std::optional<std::string> untrusted(const struct stat& st, const char* what) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fmt::format("{} belongs to uid {}", what, st.st_uid);
  }
  const bool group_may_write =
      (st.st_mode & S_IWGRP) != 0 && !is_private_group_of(st.st_uid, st.st_gid);
  if (group_may_write || (st.st_mode & S_IWOTH) != 0) {
    return fmt::format("{} is writable by its group or others (mode {:o})", what,
                       st.st_mode & 07777);
  }
  return std::nullopt;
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

Result<std::optional<UniqueFd>> open_installed_updater(const std::filesystem::path& binary) {
  auto folder = open_folder(binary.parent_path());
  if (!folder) return std::optional<UniqueFd>();
  // O_PATH: no read permission needed, and a FIFO in its place is not waited on.
  auto file = open_below(folder->get(), binary.filename().native(), O_PATH);
  if (!file) return std::optional<UniqueFd>();
  struct stat folder_st {};
  struct stat file_st {};
  if (::fstat(folder->get(), &folder_st) != 0 || ::fstat(file->get(), &file_st) != 0) {
    return fail(last_os_error());
  }
  if (!S_ISREG(file_st.st_mode)) return std::optional<UniqueFd>();
  if (auto why = untrusted(folder_st, "its folder")) return fail(std::move(*why));
  if (auto why = untrusted(file_st, "the file")) return fail(std::move(*why));
  return std::optional(std::move(*file));
}

std::optional<std::string> probe_installed_version(int image, const std::filesystem::path& binary,
                                                   std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Only our end waits on nothing: the write end becomes the updater's standard output, which
  // a program may expect to block.
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
  const std::string flag = "--version";
  const auto child = spawn_image(image, binary, std::span(&flag, 1), write_end.get());
  write_end.reset();
  if (!child) return std::nullopt;
  const pid_t pid = *child;

  // One deadline for the whole exchange: the exit and the end of the output, which a process
  // the probe started may hold open after the probe itself has exited.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::optional<int> status;
  std::string output;
  bool output_ended = false;
  bool too_long = false;
  bool failed = false;
  while (!too_long && !(status && output_ended)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (!status) {
      int st = 0;
      const pid_t done = ::waitpid(pid, &st, WNOHANG);
      if (done < 0) break;
      if (done == pid) status = st;
    }
    failed = status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0);
    if (failed) break;
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 20));
    if (output_ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    pollfd readable{read_end.get(), POLLIN, 0};
    if (::poll(&readable, 1, wait_ms) < 0 && errno != EINTR) break;
    char buffer[version_output_limit + 1];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n == 0) {
      output_ended = true;
    } else if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      too_long = output.size() > version_output_limit;
    } else if (errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  if (!(status && output_ended) || too_long || failed) {
    // The probe's group: the probe, and whatever it started that may hold its output.
    ::kill(-pid, SIGKILL);
    if (!status) ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return first_line_version(output);
}

bool hand_over_to_installed(const Session& session, std::span<const std::string> args) {
  auto install = session.find_install();
  if (!install) return false;
  if (exe_inside_dir(*install)) return false;
  if (has_arg(args, "--delegated")) return false;

  const auto binary = *install / kUpdaterBinaryName;
  auto image = open_installed_updater(binary);
  if (!image) {
    log_warn("standalone: installed updater at {} is not run: {}; running as is", binary.string(),
             image.error());
    return false;
  }
  const auto version =
      *image ? probe_installed_version((*image)->get(), binary) : std::optional<std::string>();
  if (!version) {
    log_info("standalone: installed updater at {} did not report a version; running as is",
             binary.string());
    return false;
  }
  if (!is_newer_than_own(*version)) return false;
  log_info("standalone {} is older than installed {}; delegating to {}", kOwnVersion, *version,
           binary.string());
  if (auto done = delegate_to_installed((*image)->get(), binary, args); !done) {
    log_warn("delegation to installed updater failed: {}; running as is", done.error());
    return false;
  }
  return true;
}

}  // namespace kelvaro
