#include "app/ui/install_flow.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <QFile>

#include "app/language.h"
#include "app/state.h"
#include "app/ui/closures.h"
#include "app/ui/desktop.h"
#include "app/ui/errors.h"
#include "app/ui/handle_job.h"
#include "app/ui/progress.h"
#include "app/ui/system.h"
#include "base/busy_retry.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "engine/apply.h"
#include "engine/config.h"
#include "engine/folder_lock.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/work_area.h"
#include "window/ui_texts.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

// The window's own icon, built into the program.
std::vector<std::uint8_t> app_icon_png() {
  QFile file(QString::fromLatin1(app_icon_resource));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

Status remove_running_executable() {
  auto exe = current_exe();
  if (!exe) return fail(exe.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(*exe, ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (!fs::remove(canonical, ec) || ec) return fail(os_error_text(ec ? ec.value() : ENOENT));
  return {};
}

// A folder that does not exist has nothing to remove; one that exists must hold the
// application or the updater's work area.
bool looks_installed(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return true;
  return has_app_binary(folder).has_value() || fs::is_directory(work_dir(folder), ec);
}

// Removes the entry `name` of the open folder `dir` (shown as `path`), retrying while busy.
Status remove_entry_with_retry(int dir, const std::string& name, const fs::path& path) {
  return retry_while_busy(
      fmt::format("remove {}", path.string()), [&] { return remove_tree_at(dir, name); }, {},
      [&] {
        auto left = lstat_below(dir, name);
        return !left && left.error() == ENOENT;
      });
}

// The install folder with everything in it, the application and the work area last: they
// mark the folder as an installation, so an uninstall that stops part of the way (a file
// held busy, another file system mounted inside, the window closed) can be run again. All of
// it is removed through the folders opened once, never through a link, never into another
// file system: what lies outside the folder stays whatever is linked or mounted inside.
Status remove_install_tree(const fs::path& given) {
  fs::path folder = given.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return fail(fmt::format("remove {}: not a folder that can be removed", given.string()));
  }
  auto parent = open_folder(folder.has_parent_path() ? folder.parent_path() : fs::path("."));
  if (!parent) {
    if (parent.error() == ENOENT) return {};
    return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(parent.error())));
  }
  // A link or a file in the folder's place goes by itself, below.
  if (auto inside = open_dir_below(parent->get(), name)) {
    auto names = list_folder(inside->get());
    if (!names) {
      return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(names.error())));
    }
    // The application, then the work area, so that the work area is the very last to go.
    std::vector<std::string> order;
    for (const auto& entry : *names) {
      if (entry != "kelvaro" && entry != work_dir_name) order.push_back(entry);
    }
    for (const char* last : {"kelvaro", work_dir_name}) {
      if (std::ranges::find(*names, last) != names->end()) order.emplace_back(last);
    }
    for (const auto& entry : order) {
      if (Status removed = remove_entry_with_retry(inside->get(), entry, folder / entry);
          !removed) {
        return removed;
      }
    }
  }
  return remove_entry_with_retry(parent->get(), name, folder);
}

}  // namespace

void install_job(GuiState& state, const WindowWeak& window, bool start_menu_shortcut,
                 bool desktop_shortcut) {
  const fs::path target = state.install_target;
  if (is_source_tree(target)) {
    refuse_source_tree(window, target);
    return;
  }
  if (!ensure_writable_or_elevate(state, window, target)) return;
  auto manifest = fetch_latest_manifest(state);
  if (!manifest) {
    report_failure(state, window, "install: no manifest", manifest.error());
    return;
  }
  auto lock = FolderLock::acquire(target);
  if (!lock) {
    report_failure(state, window, "install failed", lock.error().text);
    return;
  }
  const DownloadOptions download = start_job_progress(state, window);
  const UpdateOptions options{
      .wait_pid = std::nullopt, .phase_sink = new_phase_sink(window), .file_ops = nullptr};
  if (Status installed =
          run_update(*manifest, *lock, std::nullopt, state.client, download, options);
      !installed) {
    finish_job(state, window, std::move(installed.error()), Screen::InstallPage);
    return;
  }
  if (start_menu_shortcut || desktop_shortcut) {
    write_shortcuts(target, start_menu_shortcut, desktop_shortcut, app_icon_png());
  }
  state.install_dir_found = target;
  state.config.install_dir = target;
  state.config.channel = state.channel;
  persist_config(state);
  ui_show_done(window, manifest->version);
}

void uninstall_job(GuiState& state, const WindowWeak& window, bool delete_all_data) {
  // Only the installation found goes, never the install target: without one, nothing is
  // removed, not even the shortcuts or the data.
  if (!state.install_dir_found) {
    report_not_installed(state, window, "no installation found");
    return;
  }
  const fs::path folder = *state.install_dir_found;
  // A folder chosen by hand may be any folder: never remove one that is not an installation.
  if (is_source_tree(folder)) {
    refuse_source_tree(window, folder);
    return;
  }
  if (!looks_installed(folder)) {
    report_failure(state, window, "uninstall failed",
                   fmt::format("{} is not a Kelvaro installation (no kelvaro)", folder.string()));
    return;
  }
  if (!ensure_writable_or_elevate(state, window, folder)) return;
  // Held until the folder is gone: no other updater moves files in it meanwhile, and one that
  // holds it now keeps it, with the shortcuts and the data.
  auto lock = FolderLock::acquire(folder);
  if (!lock) {
    report_failure(state, window, "uninstall failed", lock.error().text);
    return;
  }
  ui_show_busy_status(window,
                      std::string(ui_text(TextId::RemovingKelvaro, language_is_russian.load())));
  std::optional<fs::path> data_folder;
  if (delete_all_data) {
    if (auto dir = config_dir()) data_folder = *dir;
  }
  const bool exe_inside = exe_inside_dir(folder);
  // The folders about to go may hold the current directory.
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(ec), ec);

  remove_shortcuts();
  if (data_folder) {
    log_info("uninstall: removing user data {}", data_folder->string());
    if (Status removed = remove_with_retry(*data_folder); !removed) {
      report_failure(state, window, "uninstall failed", removed.error());
      return;
    }
  }
  if (exe_inside) {
    if (Status removed = remove_running_executable(); !removed) {
      report_failure(state, window, "uninstall failed", "schedule self-delete: " + removed.error());
      return;
    }
    log_info("uninstall: self-delete scheduled (exe removed on exit)");
  }
  log_info("uninstall: removing install tree {}", folder.string());
  if (Status removed = remove_install_tree(folder); !removed) {
    report_failure(state, window, "uninstall failed", removed.error());
    return;
  }
  log_info("uninstall complete; exiting (self-delete on exit)");
  ui_quit(window);
}

}  // namespace kelvaro
