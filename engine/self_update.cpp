/*
 * Replaces the running updater by the one a manifest lists and starts it, along two routes. An
 * updater inside the install folder is assembled in the work area, renamed into place and
 * relaunched after the folder's lock is released, and the old process ends here. A standalone one
 * is built in a temporary folder and needs no lock; its caller ends the process. Both find the
 * executable's path before replacing it and pass the arguments on.
 */
#include "engine/self_update.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/args.h"
#include "base/env.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/own_version.h"
#include "engine/assemble.h"
#include "engine/config.h"
#include "engine/locate.h"
#include "engine/relaunch_args.h"
#include "engine/replace_exe.h"
#include "engine/spawn.h"
#include "engine/version.h"
#include "engine/work_area.h"

namespace kelvaro {

namespace fs = std::filesystem;

bool is_updater_binary_name(std::string_view path) {
  // The whole path must match, so "bin/kelvaro-updater" is an ordinary file.
  return path == kUpdaterBinaryName;
}

bool self_update_wanted(std::string_view feed_updater_version, const InstallFolder& folder,
                        std::span<const std::string> args) {
  // Tested before the versions: if the release ships an updater still older than the feed
  // announces, each relaunch would otherwise start another.
  if (has_arg(args, "--self-updated")) return false;
  if (!running_exe_below(folder)) return false;
  return is_newer_than_own(feed_updater_version);
}

const FileEntry* updater_entry(std::span<const FileEntry> files) {
  const auto entry = std::ranges::find_if(
      files, [](const FileEntry& f) { return is_updater_binary_name(f.path); });
  // The pointer leads into the caller's `files` and is valid only as long as they are.
  return entry == files.end() ? nullptr : &*entry;
}

Status self_update_standalone(const FileEntry& entry, const HttpClient& client,
                              std::span<const std::string> args) {
  auto exe = current_exe();
  if (!exe) return fail("current_exe for standalone relaunch: " + exe.error());
  const fs::path work = self_temp_name();
  auto store = create_chunk_store(work / "chunks");
  if (!store) return fail(store.error());
  const fs::path built = work / kUpdaterBinaryName;
  Status assembled = assemble_file(entry, built, *store, client);
  // The chunks go whether or not assembly succeeded; the built file lies beside them and stays.
  remove_dir_quiet(work / "chunks");
  if (!assembled) return assembled;

  Status replaced = replace_current_exe(built, "self_replace standalone updater");
  if (!replaced) {
    log_warn("standalone self-replace failed ({}); delegating to freshly built copy in temp",
             replaced.error());
    // The work folder is kept on this path, since the process being started runs from the copy in
    // it.
    return delegate_to_installed(built, args);
  }
  // The replacement copied the built file beside the executable, so nothing needs the work folder
  // any more.
  remove_dir_quiet(work);
  if (Status started = delegate_to_installed(*exe, args); !started) return started;
  log_info("standalone relaunched as new version; exiting old image");
  return {};
}

fs::path self_temp_name() {
  auto tmp = read_env_var("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp and pid 4711 the result is
  // /var/tmp/kelvaro-updater-self-4711.
  const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  return base / fmt::format("kelvaro-updater-self-{}", ::getpid());
}

Status self_update_and_relaunch(std::string_view feed_updater_version,
                                std::span<const FileEntry> files, InstallFolder& folder,
                                const HttpClient& client, std::span<const std::string> args,
                                const std::optional<std::string>& resume_channel) {
  if (!self_update_wanted(feed_updater_version, folder, args)) {
    // An updater outside the folder or already new enough also gets here, and returns without a
    // warning.
    if (has_arg(args, "--self-updated") && is_newer_than_own(feed_updater_version)) {
      log_warn(
          "updater in release ({}) is older than feed.updater.version ({}) — publisher error; "
          "self-update suppressed by marker",
          kOwnVersion, feed_updater_version);
    }
    return {};
  }
  const FileEntry* entry = updater_entry(files);
  if (entry == nullptr) {
    log_warn("self-update wanted (feed updater {} > own {}) but manifest has no {}; continuing",
             feed_updater_version, kOwnVersion, kUpdaterBinaryName);
    // Success, not an error: the caller goes on with the old updater.
    return {};
  }
  log_info("self-updating updater: {} -> {}", kOwnVersion, feed_updater_version);

  // Taken before the replacement, while the running image is still the file at this path;
  // afterwards the same path names the new binary.
  auto exe = current_exe();
  if (!exe) return fail(fmt::format("current_exe for relaunch: {}", exe.error()));
  auto store = chunk_store_dir(folder);
  if (!store) return forward_error(store);
  if (auto s = assemble_file(*entry, folder, staged_updater_rel, *store, client); !s) {
    return forward_error(s);
  }
  if (auto s = replace_current_exe(folder, staged_updater_rel, "self_replace with new updater");
      !s) {
    return forward_error(s);
  }
  (void)unlink_below(folder.fd(), staged_updater_rel);

  // The new updater goes on with the folder: it must find the lock free.
  folder.release();
  auto child = spawn_detached(*exe, relaunch_args(args, resume_channel));
  // The new binary is already in place and the lock released, so a caller that gets this error no
  // longer holds the folder.
  if (!child) return fail(fmt::format("relaunch after self-update: {}", child.error()));
  log_info("relaunched as new version with --self-updated; exiting old image");
  // Static destructors must not run while other threads (the window's worker) still use what
  // they destroy, so the process ends at once; the log writes unbuffered, stdio is flushed.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace kelvaro
