#include "engine/replace_exe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/folder_owner.h"
#include "base/held_signals.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "engine/locate.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// Copies the open file `in` to the new file `to` of the folder `dir`, with the source's
// permission bits.
Status copy_with_mode(int in, int dir, const char* to) {
  struct stat info {};
  if (::fstat(in, &info) != 0) return fail(last_os_error());
  ::unlinkat(dir, to, 0);
  UniqueFd out(::openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!out) return fail(last_os_error());
  give_to_folder_owner(dir, out.get());
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto got = read_full(in, buffer.data(), buffer.size());
    if (!got) return forward_error(got);
    if (auto put = write_full(out.get(), buffer.data(), *got); !put) return forward_error(put);
    if (*got < buffer.size()) break;
  }
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return fail(last_os_error());
  // On the disk before the rename puts it in place: a power cut must leave the old or the new
  // binary, never an empty one.
  if (::fsync(out.get()) != 0) return fail(last_os_error());
  if (const int err = out.close(); err != 0) return fail(os_error_text(err));
  return {};
}

// ".{name}.__new__.": the name of a replacement copy beside the executable, before its pid.
std::string copy_prefix(const std::string& exe_name) {
  return fmt::format(".{}.__new__.", exe_name);
}

// The pid in a copy's name, none for any other name.
std::optional<pid_t> copy_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Replaces the executable `exe_name` of the open folder `dir` by a copy of the open file `in`
// (`in` an error to report instead when it could not be opened).
Status replace_in(int dir, const std::string& exe_name, const OsResult<UniqueFd>& in,
                  std::string_view label, const RetrySleep& sleep) {
  // The copy lies in the executable's own folder, so the rename that puts it in place is
  // atomic: the path always names either the old or the new binary.
  const std::string staged = fmt::format("{}{}", copy_prefix(exe_name), ::getpid());
  // A signal waits until the copy is in place or gone again.
  HeldSignals held;
  auto copied =
      in ? copy_with_mode(in->get(), dir, staged.c_str()) : Status(fail(os_error_text(in.error())));
  if (!copied) {
    ::unlinkat(dir, staged.c_str(), 0);
    return fail(fmt::format("{}: {}", label, copied.error()));
  }
  auto replaced = retry_while_busy(
      label, [&] { return os_call_status(::renameat(dir, staged.c_str(), dir, exe_name.c_str())); },
      sleep);
  if (!replaced) {
    ::unlinkat(dir, staged.c_str(), 0);
    return replaced;
  }
  ::fsync(dir);
  held.record_outcome("the updater was replaced first");
  return replaced;
}

}  // namespace

Status replace_current_exe(const fs::path& new_file, std::string_view label,
                           const RetrySleep& sleep) {
  auto exe = current_exe();
  if (!exe) return fail(fmt::format("{}: {}", label, exe.error()));
  auto dir = open_folder(exe->parent_path());
  if (!dir) return fail(fmt::format("{}: {}", label, os_error_text(dir.error())));
  OsResult<UniqueFd> in = UniqueFd(::open(new_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!*in) in = std::unexpected(errno);
  return replace_in(dir->get(), exe->filename().string(), in, label, sleep);
}

Status replace_current_exe(const InstallFolder& folder, std::string_view new_rel,
                           std::string_view label, const RetrySleep& sleep) {
  auto exe = current_exe();
  if (!exe) return fail(fmt::format("{}: {}", label, exe.error()));
  const auto below = running_exe_below(folder);
  if (!below) {
    return fail(
        fmt::format("{}: {} is not inside {}", label, exe->string(), folder.path().string()));
  }
  const std::string& rel = *below;
  auto dir = open_dir_below(folder.fd(), split_last(rel).first);
  if (!dir) return fail(fmt::format("{}: {}", label, os_error_text(dir.error())));
  const auto in = open_below(folder.fd(), new_rel, O_RDONLY);
  return replace_in(dir->get(), std::string(split_last(rel).second), in, label, sleep);
}

void remove_left_over_copies() {
  auto exe = current_exe();
  if (!exe) return;
  auto dir = open_folder(exe->parent_path());
  if (!dir) return;
  auto names = list_folder(dir->get());
  if (!names) return;
  const std::string prefix = copy_prefix(exe->filename().string());
  for (const auto& name : *names) {
    const auto pid = copy_owner(name, prefix);
    // A copy of a process that still runs may be about to be renamed in.
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(dir->get(), name.c_str(), 0) == 0) {
      log_info("removed the left-over updater copy {}", (exe->parent_path() / name).string());
    }
  }
}

}  // namespace kelvaro
