#include "engine/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "engine/apply.h"
#include "engine/assemble.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/work_area.h"

extern char** environ;

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

bool has_arg(std::span<const std::string> args, std::string_view wanted) {
  return std::ranges::find(args, wanted) != args.end();
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// An unsigned decimal number that fits in 64 bits, with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Copies `from` to the new file `to` with the source's permission bits; gives 0 or an errno.
int copy_with_mode(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno;
  ::unlink(to.c_str());
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (out.get() < 0) return errno;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer.data() + done, got - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return errno;
  return out.close();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = text.find('.');
    if (count == parts.size()) return std::nullopt;  // a fourth part
    auto value = parse_u64(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != parts.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

bool is_newer_than_own(std::string_view text) {
  const auto version = parse_version(text);
  return version && *version > *parse_version(kOwnVersion);
}

bool self_update_wanted(std::string_view feed_updater_version, const fs::path& install_dir,
                        std::span<const std::string> args) {
  if (has_arg(args, "--self-updated")) return false;
  if (!exe_inside_dir(install_dir)) return false;
  return is_newer_than_own(feed_updater_version);
}

bool is_updater_binary_name(std::string_view path) {
  return path == kUpdaterBinaryName;
}

std::vector<std::string> next_arg_except_splash_check(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    if (arg != "--splash-check") kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> relaunch_args(std::span<const std::string> args,
                                       const std::optional<std::string>& resume_channel) {
  std::vector<std::string> out;
  if (resume_channel) {
    out = next_arg_except_splash_check(args);
    out.emplace_back("--resume-accepted");
    out.push_back(*resume_channel);
  } else {
    out.assign(args.begin(), args.end());
  }
  out.emplace_back("--self-updated");
  return out;
}

std::vector<std::string> delegate_args(std::span<const std::string> args) {
  std::vector<std::string> out(args.begin(), args.end());
  for (const char* marker : {"--delegated", "--self-updated"}) {
    if (!has_arg(args, marker)) out.emplace_back(marker);
  }
  return out;
}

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

fs::path self_temp_name() {
  auto tmp = read_env_var("TMPDIR");
  const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  return base / fmt::format("kelvaro-updater-self-{}", ::getpid());
}

Status retry_when_busy(std::string_view label, const std::function<int()>& attempt,
                       const RetrySleep& sleep) {
  return retry_while_busy(label, attempt, sleep ? sleep : system_file_ops().sleep);
}

Status replace_current_exe(const fs::path& new_file, std::string_view label,
                           const RetrySleep& sleep) {
  auto exe = current_exe();
  if (!exe) return fail(fmt::format("{}: {}", label, exe.error()));
  // The copy lies in the executable's own folder, so the rename that puts it in place is
  // atomic: the path always names either the old or the new binary.
  const fs::path staged =
      exe->parent_path() / fmt::format(".{}.__new__.{}", exe->filename().string(), ::getpid());
  if (int errnum = copy_with_mode(new_file, staged); errnum != 0) {
    ::unlink(staged.c_str());
    return fail(fmt::format("{}: {}", label, os_error_text(errnum)));
  }
  auto replaced = retry_when_busy(
      label, [&] { return ::rename(staged.c_str(), exe->c_str()) == 0 ? 0 : errno; }, sleep);
  if (!replaced) ::unlink(staged.c_str());
  return replaced;
}

Status self_update_and_relaunch(std::string_view feed_updater_version,
                                std::span<const FileEntry> files, const fs::path& install_dir,
                                const HttpClient& client, std::span<const std::string> args,
                                const std::optional<std::string>& resume_channel) {
  if (!self_update_wanted(feed_updater_version, install_dir, args)) {
    if (has_arg(args, "--self-updated") && is_newer_than_own(feed_updater_version)) {
      log_warn(
          "updater in release ({}) is older than feed.updater.version ({}) — publisher error; "
          "self-update suppressed by marker",
          kOwnVersion, feed_updater_version);
    }
    return {};
  }
  const auto entry = std::ranges::find_if(
      files, [](const FileEntry& f) { return is_updater_binary_name(f.path); });
  if (entry == files.end()) {
    log_warn("self-update wanted (feed updater {} > own {}) but manifest has no {}; continuing",
             feed_updater_version, kOwnVersion, kUpdaterBinaryName);
    return {};
  }
  log_info("self-updating updater: {} -> {}", kOwnVersion, feed_updater_version);

  auto exe = current_exe();
  if (!exe) return fail(fmt::format("current_exe for relaunch: {}", exe.error()));
  auto store = chunk_store_dir(install_dir);
  if (!store) return fail(std::move(store.error()));
  const fs::path staged = staged_updater_path(install_dir);
  if (Status s = assemble_file(*entry, staged, LocalChunkIndex{}, *store, client); !s) return s;
  if (Status s = replace_current_exe(staged, "self_replace with new updater"); !s) return s;
  remove_file_quiet(staged);

  auto child = spawn_detached(*exe, relaunch_args(args, resume_channel));
  if (!child) return fail(fmt::format("relaunch after self-update: {}", child.error()));
  log_info("relaunched as new version with --self-updated; exiting old image");
  // Static destructors must not run while other threads (the window's worker) still use what
  // they destroy, so the process ends at once; the log writes unbuffered, stdio is flushed.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace kelvaro
