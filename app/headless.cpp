#include "app/headless.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/stdout_line.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/size_text.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/install_folder.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/self_update.h"
#include "engine/session.h"
#include "engine/update_observer.h"
#include "engine/verify.h"
#include "format/model.h"

namespace kelvaro {
namespace {

// What every mode starts from: the session and the install folder, locked by the modes that
// change it from before the recovery to the end; unlocked in a folder this process cannot
// write, where only a run that needs no write can end well.
struct Prepared {
  Session session;
  InstallFolder folder;
  // Why the folder could not be locked for writing, for the run that turns out to need it.
  std::string write_error;
};

// A headless run watches nothing but the command line's test hook.
class TestHookObserver final : public UpdateObserver {
 public:
  explicit TestHookObserver(std::optional<std::uint64_t> abort_after) : abort_after_(abort_after) {}
  std::optional<std::uint64_t> abort_after_chunks() const override { return abort_after_; }

 private:
  std::optional<std::uint64_t> abort_after_;
};

// A folder another updater is changing: nothing is done, and the caller hears why.
struct FolderHeld {
  std::string text;
};

// Apply and a verify that repairs change the folder; a check and a dry run only read it.
bool changes_folder(Mode mode, const Args& options) {
  return mode == Mode::Apply || (mode == Mode::Verify && !options.has("dry-run"));
}

Result<std::variant<Prepared, FolderHeld>> prepare(Mode mode, const Args& options) {
  if (auto channel = options.require("channel"); !channel) return forward_error(channel);
  auto session = open_session(options);
  if (!session) return forward_error(session);

  auto folder_path = session->find_install();
  if (!folder_path) return forward_error(folder_path);
  log_info("mode={} channel={} platform={} install={}", mode_name(mode), session->channel,
           session->platform, folder_path->string());
  // An apply interrupted in the folder is finished or rolled back before anything reads it:
  // under the folder's lock by the modes that change it, by the others only while no one
  // holds it.
  InstallFolder folder = InstallFolder::at(*folder_path);
  std::string write_error;
  if (changes_folder(mode, options)) {
    if (auto locked = folder.lock(); !locked) {
      if (locked.error().held()) return FolderHeld{std::move(locked.error().text)};
      if (!locked.error().read_only()) return fail(std::move(locked.error().text));
      log_info("{}; going on read-only", locked.error().text);
      write_error = std::move(locked.error().text);
    }
  }
  if (folder.locked()) {
    if (auto recovered = recover_interrupted_apply(folder); !recovered) {
      return forward_error(recovered);
    }
  }
  if (auto recovered = recover_if_unlocked(folder); !recovered) return forward_error(recovered);

  if (mode == Mode::Apply) remember_install_dir(session->config, folder.path());
  if (auto selected = session->select_nodes_once(); !selected) return forward_error(selected);
  return Prepared{.session = std::move(*session),
                  .folder = std::move(folder),
                  .write_error = std::move(write_error)};
}

Result<ExitCode> run_check(const Prepared& p, const Args& options) {
  auto check = p.session.check(p.folder, {.force = false, .estimate = true});
  if (!check) return forward_error(check);

  CheckRecord record{
      .installed = check->installed ? std::optional(check->installed->build) : std::nullopt,
      .latest = true,
      .build = std::nullopt,
      .version = std::nullopt,
      .critical = false,
      .download_estimate = 0};
  std::string text;
  ExitCode code = ExitCode::Done;
  switch (check->verdict) {
    case CheckVerdict::FeedAbsent:
    case CheckVerdict::NoRelease:
      text = fmt::format("no releases in channel {}", p.session.channel);
      break;
    case CheckVerdict::UpToDate:
    case CheckVerdict::UpdateAvailable: {
      const FeedLatest& latest = check->latest();
      record.build = latest.build;
      record.version = latest.version;
      record.critical = latest.critical;
      if (check->verdict == CheckVerdict::UpToDate) {
        text = fmt::format("up to date (build {})", check->installed_build());
        break;
      }
      record.latest = false;
      record.download_estimate = check->download_estimate;
      text = fmt::format("update available: build {} ({}), download ~{} MB{}", latest.build,
                         latest.version, megabytes_text(check->download_estimate),
                         latest.critical ? " [critical]" : "");
      code = ExitCode::UpdateAvailable;
      break;
    }
  }

  if (options.has("json")) {
    auto json = write_check_record(record);
    if (!json) return fail(fmt::format("serialize check json: {}", json.error()));
    write_stdout_line(*json);
  } else {
    write_stdout_line(text);
  }
  return code;
}

Result<ExitCode> run_apply(Prepared& p, const Args& options, std::span<const std::string> args) {
  auto pid = options.get_u32("pid");
  if (!pid) return forward_error(pid);
  auto abort_after = options.get_u64("test-fail-after-chunks");
  if (!abort_after) return forward_error(abort_after);
  const bool force = options.has("force");

  auto check = p.session.check(p.folder, {.force = force, .estimate = false});
  if (!check) return forward_error(check);
  switch (check->verdict) {
    case CheckVerdict::FeedAbsent:
      log_info("no releases in channel (feed absent)");
      write_stdout_line("no releases");
      return ExitCode::Done;
    case CheckVerdict::NoRelease:
      log_info("no releases in channel");
      write_stdout_line("no releases");
      return ExitCode::Done;
    case CheckVerdict::UpToDate:
      // --force applies the latest build even when it is not newer.
      if (force) break;
      log_info("already up to date");
      write_stdout_line("already up to date");
      return ExitCode::Done;
    case CheckVerdict::UpdateAvailable:
      break;
  }
  if (!p.folder.locked()) return fail(p.write_error);
  const Manifest& manifest = *check->manifest;

  // A newer updater announced by the feed replaces this one first; on success this process
  // ends here and the relaunched one repeats the apply.
  if (auto self = self_update_and_relaunch(check->feed->updater.version, manifest.files, p.folder,
                                           p.session.client, args, std::nullopt);
      !self) {
    return forward_error(self);
  }

  TestHookObserver observer(*abort_after);
  if (auto done =
          run_update(manifest, p.folder, check->installed_record, p.session.client, observer, *pid);
      !done) {
    return forward_error(done);
  }
  write_stdout_line(fmt::format("updated to build {} ({})", manifest.build, manifest.version));
  return ExitCode::Done;
}

Result<ExitCode> run_verify(const Prepared& p, const Args& options) {
  auto build = options.get_u64("build");
  if (!build) return forward_error(build);
  const bool dry_run = options.has("dry-run");

  Manifest reference;
  if (*build) {
    auto fetched = p.session.fetch_manifest(
        fmt::format("manifest-{}-{}.json", **build, p.session.platform), **build);
    if (!fetched) return forward_error(fetched);
    reference = std::move(*fetched);
  } else {
    auto installed = read_installed(p.folder);
    if (!installed) return fail("no installed.json; pass --build <n> to verify against a manifest");
    reference = std::move(*installed);
  }
  // Without the lock a repair cannot be made: the folder is only compared, and a finding
  // fails the run as any write to it would.
  auto code = verify_install(reference, p.folder, dry_run, p.session.client, quiet_observer());
  if (!code) return forward_error(code);
  if (!dry_run && !p.folder.locked() && *code != ExitCode::Done) return fail(p.write_error);
  return *code;
}

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Check:
      return "Check";
    case Mode::Apply:
      return "Apply";
    case Mode::Verify:
      return "Verify";
  }
  return "Check";
}

Result<ExitCode> run_headless(Mode mode, const Args& options, std::span<const std::string> args) {
  auto prepared = prepare(mode, options);
  if (!prepared) return forward_error(prepared);
  if (auto* held = std::get_if<FolderHeld>(&*prepared)) {
    // As for a second instance: one line, and the exit code a caller can wait and retry on.
    log_warn("{}", held->text);
    (void)write_full(STDERR_FILENO, fmt::format("error: {}\n", escape_control_chars(held->text)));
    return ExitCode::InstanceLocked;
  }
  Prepared& ready = std::get<Prepared>(*prepared);
  switch (mode) {
    case Mode::Check:
      return run_check(ready, options);
    case Mode::Apply:
      return run_apply(ready, options, args);
    case Mode::Verify:
      return run_verify(ready, options);
  }
  return fail("unknown mode");
}

}  // namespace kelvaro
