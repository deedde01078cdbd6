/*
 * Turns a job from the window into the steps behind it: handle_job picks the branch by the job's
 * type, and the flows reached from there share one GuiState. Booting selects the nodes first,
 * since that may replace the client later fetches use, then goes to the update check or, with no
 * installation found, to the install screen. install_dir_found separates the same two modes in the
 * folder and channel jobs. A successful verification, or a new channel or folder for an existing
 * installation, leads back to check_job, which drops the previous manifest before it looks for a
 * new one.
 */
#include "app/ui/handle_job.h"

#include <filesystem>
#include <variant>

#include "app/language.h"
#include "app/state.h"
#include "app/status.h"
#include "app/ui/check_results.h"
#include "app/ui/choices.h"
#include "app/ui/closures.h"
#include "app/ui/errors.h"
#include "app/ui/folder_dialog.h"
#include "app/ui/install_flow.h"
#include "app/ui/progress.h"
#include "app/ui/run_gui.h"
#include "app/ui/system.h"
#include "app/ui/update_flow.h"
#include "base/log.h"
#include "base/own_version.h"
#include "base/utf8.h"
#include "engine/assemble.h"
#include "engine/config.h"
#include "engine/fetch.h"
#include "engine/folder_lock.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/nodes.h"
#include "engine/pipeline.h"
#include "engine/replace_exe.h"
#include "engine/self_update.h"
#include "engine/spawn.h"
#include "engine/update_check.h"
#include "engine/verify.h"
#include "engine/version.h"
#include "engine/work_area.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

// Drops the error text on purpose: at boot a missing installation is an ordinary outcome that
// leads to the install screen, not a failure to report.
std::optional<fs::path> found_or_none(Result<fs::path> found) {
  if (!found) return std::nullopt;
  return std::move(*found);
}

// Matches whole arguments, so "--self-updated=1" does not count as "--self-updated".
bool has_arg(const GuiState& state, std::string_view flag) {
  for (const auto& arg : state.args) {
    if (arg == flag) return true;
  }
  return false;
}

// A fresh installer replaces itself with the newer updater the feed announces, so that the
// installation runs with it. Returns only when it did not (the reason is in the log).
Status self_update_fresh_installer(GuiState& state, const WindowWeak& window, const Feed& feed) {
  post_status_progress(
      window, std::string(ui_text(TextId::UpdatingTheInstaller, language_is_russian.load())));
  log_info("standalone self-update: {} -> {} (fresh install pending)", kOwnVersion,
           feed.updater.version);
  // Asked for before the file is replaced, because the relaunch further down starts whatever then
  // stands at this path.
  auto exe = current_exe();
  if (!exe) return fail("current_exe for standalone relaunch: " + exe.error());
  // The feed must have a latest build here; boot_job checks that before it calls.
  const FeedLatest& latest = *feed.latest;
  auto manifest = fetch_manifest(state.client, state.channel, latest.manifest, latest.build,
                                 state.platform, state.keys);
  if (!manifest) return fail(manifest.error());
  // Points into manifest->files, so the manifest has to outlive the assembly below. Should several
  // entries match, the last one is used.
  const FileEntry* entry = nullptr;
  for (const auto& file : manifest->files) {
    if (is_updater_binary_name(file.path)) entry = &file;
  }
  if (entry == nullptr) return fail(fmt::format("manifest has no {}", kUpdaterBinaryName));

  const fs::path work = self_temp_name();
  auto store = create_chunk_store(work / "chunks");
  if (!store) return fail(store.error());
  const fs::path built = work / kUpdaterBinaryName;
  // The chunk index is empty, so the new binary is built without reusing pieces of an existing
  // file.
  Status assembled = assemble_file(*entry, built, LocalChunkIndex{}, *store, state.client);
  // Runs before the result is looked at, so the chunks go away after a failed assembly too.
  remove_dir_quiet(work / "chunks");
  if (!assembled) return assembled;

  // After a successful replacement the work folder is no longer needed and the program is started
  // from its usual path. Otherwise the built file itself is started, which is why the work folder
  // stays in the other branch.
  if (Status replaced = replace_current_exe(built, "self_replace standalone updater"); replaced) {
    remove_dir_quiet(work);
    // The new process has to be started before this one ends. If the start fails, the error goes
    // back to boot_job, which logs it and shows the install screen in this process.
    if (Status started = delegate_to_installed(*exe, state.args); !started) return started;
    log_info("standalone relaunched as new version; exiting old image");
    end_process(0);
  } else {
    log_warn("standalone self-replace failed ({}); delegating to freshly built copy in temp",
             replaced.error());
    if (Status started = delegate_to_installed(built, state.args); !started) return started;
    end_process(0);
  }
}

// A failed node selection ends the boot here, with the error page already shown. Past that point
// the boot ends in a check or on the install screen, unless a self-update ends the process.
void boot_job(GuiState& state, const WindowWeak& window) {
  if (!ensure_nodes_selected(state, window)) return;
  state.install_dir_found = found_or_none(find_install(state.config, state.target_arg));
  if (state.install_dir_found) {
    log_info("gui boot: install found → check");
    check_job(state, window);
    return;
  }
  log_info("gui boot: install not found → fresh install screen");
  // A process started with --self-updated goes straight to the install screen, so an updater that
  // still looks older than the feed's does not replace itself again and again.
  if (!has_arg(state, "--self-updated")) {
    // An unavailable feed is only logged: the user can still reach the install screen, and the
    // installation fetches its own manifest later.
    auto feed = fetch_feed(state.client, state.channel, state.platform, state.keys);
    if (!feed) {
      log_info("standalone self-update skipped (feed unavailable): {}", feed.error());
    } else if (*feed && (*feed)->latest && is_newer_than_own((*feed)->updater.version)) {
      if (Status updated = self_update_fresh_installer(state, window, **feed); !updated) {
        log_warn("standalone self-update failed: {}; continuing to install screen",
                 updated.error());
      }
    }
  }
  ui_show_install(window);
}

// Checks the folder against a manifest, then runs a normal check so that the page shows the state
// after the verification. A missing manifest, a lock that cannot be taken or a failed verification
// ends the job before that check.
void verify_job(GuiState& state, const WindowWeak& window) {
  const fs::path folder = state.install_dir();
  // The installed record comes first, so the files are compared with the build that is there. With
  // the latest manifest, an older but intact installation would differ; it serves only when no
  // record can be read.
  Result<Manifest> manifest = [&]() -> Result<Manifest> {
    if (auto installed = read_installed(folder)) return std::move(*installed);
    return fetch_latest_manifest(state);
  }();
  if (!manifest) {
    report_failure(state, window, "verify: no manifest", manifest.error());
    return;
  }
  // Taken before any file is verified and kept in a local until the function returns, so it also
  // spans the closing check_job.
  auto lock = FolderLock::acquire(folder);
  if (!lock) {
    report_failure(state, window, "verify failed", lock.error().text);
    return;
  }
  const DownloadOptions download = start_job_progress(state, window);
  auto verified =
      verify_install(*manifest, folder, &*lock, state.client, download, new_phase_sink(window));
  if (!verified) {
    finish_job(state, window, std::move(verified.error()), Screen::UpToDatePage);
    return;
  }
  check_job(state, window);
}

// Remembers the build the last check left in pending_manifest. Without one nothing is saved, but
// the window still closes.
void skip_job(GuiState& state, const WindowWeak& window) {
  if (state.pending_manifest) {
    state.config.skipped_build = state.pending_manifest->build;
    persist_config(state);
    log_info("skipped build {}", state.pending_manifest->build);
  }
  // The event is for a parent process, so it is sent only when there is one, and before the window
  // is told to quit.
  if (state.parent_pid) emit_status_event({StatusEvent::Skipped{}});
  ui_quit(window);
}

void channel_job(GuiState& state, const WindowWeak& window, std::int32_t row) {
  const std::string name(channel_for_row(row));
  // Choosing the current channel again does nothing, which spares a needless check.
  if (name == state.channel) return;
  state.channel = name;
  log_info("channel selected: {}", name);
  // With an installation the new channel needs a new check. Without one there is nothing to check,
  // so the choice is written to the configuration at once.
  if (state.install_dir_found) {
    check_job(state, window);
  } else {
    persist_channel(state);
  }
}

// The dialog blocks this worker thread until it closes. Cancelling leaves the state and the shown
// path as they were.
void folder_job(GuiState& state, const WindowWeak& window) {
  const fs::path start = state.install_dir();
  auto chosen = choose_folder(window, start);
  if (!chosen) return;
  if (!state.install_dir_found) {
    // For a fresh installation the refusal test applies to the derived candidate, not the folder
    // picked, since the candidate is where files would be written.
    const fs::path candidate = fresh_install_candidate(*chosen);
    if (is_source_tree(candidate)) {
      refuse_source_tree(window, candidate);
      return;
    }
    state.install_target = candidate;
    ui_set_install_path(window, utf8_lossy(candidate.string()));
    return;
  }
  if (is_source_tree(*chosen)) {
    refuse_source_tree(window, *chosen);
    return;
  }
  // For an existing installation the picked folder is taken as it is, and the check that follows
  // works on it.
  state.install_dir_found = *chosen;
  ui_set_install_path(window, utf8_lossy(chosen->string()));
  check_job(state, window);
}

void removal_page_job(GuiState& state, const WindowWeak& window) {
  // Searches again only if no installation is known yet, and stores the result in the state so
  // that later jobs work on the folder this page names.
  if (!state.install_dir_found) {
    auto found = find_install(state.config, state.target_arg);
    if (!found) {
      report_not_installed(state, window, found.error());
      return;
    }
    state.install_dir_found = std::move(*found);
  }
  ui_show_uninstall(window, utf8_lossy(state.install_dir_found->string()));
}

void language_job(GuiState& state, const WindowWeak& window, std::int32_t row) {
  // Saves the language and then rebuilds the texts the worker composed itself: the update view, if
  // there is one to build, and the error on display. The error text follows language_is_russian,
  // which is not set here.
  state.config.lang = language_code(language_at_row(row));
  persist_config(state);
  if (auto view = build_update_view(state)) ui_refresh_update_view(window, std::move(*view));
  if (state.shown_error) {
    ui_set_error_text(window,
                      std::string(error_text(*state.shown_error, language_is_russian.load())));
  }
}

void open_url_job(const std::string& url) {
  // Only web addresses leave the window; anything else could name a local file or program.
  if (is_web_link(url)) xdg_open_url(url);
}

void open_install_folder_job(const GuiState& state) {
  // An absolute path, so that a folder named like an option is not read as one.
  std::error_code ec;
  const fs::path folder = fs::absolute(state.install_dir(), ec);
  // If the path cannot be made absolute, nothing is opened.
  if (!ec) xdg_open_url(folder.string());
}

}  // namespace

// The job is taken by value, so the visitor gets a mutable reference to its contents without
// touching the caller's copy.
void handle_job(Job job, GuiState& state, const WindowWeak& window) {
  std::visit(
      [&](auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, Job::Boot>) {
          boot_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::CheckAgain> || std::is_same_v<J, Job::Retry>) {
          check_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::VerifyIntegrity>) {
          verify_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::AcceptUpdate>) {
          start_update(state, window);
        } else if constexpr (std::is_same_v<J, Job::ResumeAccepted>) {
          resume_accepted(state, window);
        } else if constexpr (std::is_same_v<J, Job::Skip>) {
          skip_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::ChooseChannel>) {
          channel_job(state, window, j.row);
        } else if constexpr (std::is_same_v<J, Job::LaunchApp>) {
          launch_installed_app(state, window);
        } else if constexpr (std::is_same_v<J, Job::Install>) {
          install_job(state, window, j.start_menu_shortcut, j.desktop_shortcut);
        } else if constexpr (std::is_same_v<J, Job::ChooseFolder>) {
          folder_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::ConfirmChangeFolder>) {
          // Sets the target before the window shows it, so the path on the page is the one the
          // next installation uses.
          state.install_target = default_install_dir();
          ui_accept_default_folder(window, utf8_lossy(state.install_target.string()));
        } else if constexpr (std::is_same_v<J, Job::Uninstall>) {
          uninstall_job(state, window, j.delete_all_data);
        } else if constexpr (std::is_same_v<J, Job::StartUninstall>) {
          removal_page_job(state, window);
        } else if constexpr (std::is_same_v<J, Job::SetLanguage>) {
          language_job(state, window, j.row);
        } else if constexpr (std::is_same_v<J, Job::OpenUrl>) {
          open_url_job(j.url);
        } else {
          // The last branch names its type: a job type added to the variant without a branch of
          // its own stops the build here instead of opening the install folder.
          static_assert(std::is_same_v<J, Job::OpenInstallFolder>);
          open_install_folder_job(state);
        }
      },
      job.value);
}

bool ensure_nodes_selected(GuiState& state, const WindowWeak& window) {
  // With fewer than two nodes there is no order to find, so the existing client stays and
  // nodes_selected remains false.
  if (state.nodes_selected || state.nodes.size() < 2) return true;
  auto ordered = select_nodes(state.nodes, state.channel, state.platform);
  if (!ordered) {
    report_failure(state, window, "node select failed", ordered.error());
    return false;
  }
  // The client is replaced and the flag set only after success, so a later call after a failure
  // tries the selection again.
  state.client = HttpClient::create(std::move(*ordered));
  state.nodes_selected = true;
  return true;
}

void check_job(GuiState& state, const WindowWeak& window) {
  // Cleared before the check, so that after a failed one skip_job cannot record a build left from
  // an earlier check.
  state.pending_manifest.reset();
  ui_set_screen(window, Screen::CheckingPage);
  auto outcome = check_for_update(state);
  if (!outcome) {
    report_failure(state, window, "check failed", outcome.error());
    return;
  }
  show_check_result(state, window, std::move(*outcome));
}

void persist_config(GuiState& state) {
  // Without a path for the file nothing is written and nothing logged; the changed settings still
  // hold in memory.
  auto path = config_json_path();
  if (!path) return;
  if (Status saved = save_config(*path, state.config); !saved) {
    log_warn("could not persist config: {}", saved.error());
  }
}

void persist_channel(GuiState& state) {
  // An unchanged channel causes no write of the file.
  if (state.config.channel == state.channel) return;
  state.config.channel = state.channel;
  persist_config(state);
  log_info("channel {} persisted to config", state.channel);
}

Result<Manifest> fetch_latest_manifest(const GuiState& state) {
  const CheckTarget target{.channel = state.channel,
                           .platform = state.platform,
                           .keys = state.keys,
                           .install_dir = state.install_dir()};
  // Forced, because the caller needs a manifest even where an ordinary check might have nothing to
  // offer. A failed check and a channel without a build give different errors.
  auto check = check_update(state.client, target, {.force = true});
  if (!check) return forward_error(check);
  if (!check->manifest) return fail("no releases to verify against");
  return std::move(*check->manifest);
}

}  // namespace kelvaro
