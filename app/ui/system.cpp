/*
 * Helpers that window jobs call before and after they touch an install folder. The ones that can
 * refuse report the reason to the window themselves and hand back false or an empty optional, so a
 * caller just returns. A removal, for instance, passes its folder through take_named_folder and
 * then ensure_writable_or_elevate before it opens and locks anything. The launch and link helpers
 * return nothing, and what they start runs detached from the updater.
 */
#include "app/ui/system.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/choices.h"
#include "app/ui/closures.h"
#include "app/ui/error_page.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/self_update.h"
#include "engine/spawn.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

// The first executable file of that name in a folder of PATH.
std::optional<fs::path> find_in_path(std::string_view name) {
  const auto path = read_env_var("PATH");
  if (!path) return std::nullopt;
  // Walks PATH without copying it: "/usr/bin::/bin" gives "/usr/bin" (colon at 8), then an empty
  // entry that is skipped, then "/bin", where no colon is left and substr takes the whole rest.
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current directory, which is no place to take programs from.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      // Both tests are needed, since a directory can carry the execute bit too. With the error
      // code, an entry that cannot be examined counts as no match instead of throwing.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool ensure_writable_or_elevate(GuiState& state, const WindowWeak& window, const fs::path& folder) {
  if (state.elevated) return true;
  if (folder_is_writable(folder)) return true;
  if (!current_exe()) {
    post_error_kind(state, window, UiErrorKind::Generic);
    return false;
  }
  log_info("elevating for {}: relaunch with runas", folder.string());
  ui_set_window_visible(window, false);
  log_error("elevation failed: {}", "elevation not supported on this platform");
  ui_set_window_visible(window, true);
  post_error_kind(state, window, UiErrorKind::ElevationFailed);
  return false;
}

bool lock_and_recover(GuiState& state, const WindowWeak& window, InstallFolder& folder,
                      std::string_view failed) {
  // The lock comes first because recovery changes the folder, which must not happen while another
  // updater holds it.
  if (auto locked = folder.lock(); !locked) {
    report_failure(state, window, failed, locked.error().text);
    return false;
  }
  if (auto recovered = recover_interrupted_apply(folder); !recovered) {
    report_failure(state, window, failed, recovered.error());
    return false;
  }
  return true;
}

std::optional<fs::path> take_named_folder(const WindowWeak& window, const fs::path& named) {
  auto taken = install_dir_for_job(named);
  if (taken) return std::move(*taken);
  if (taken.error().kind == FolderRefusal::Kind::source_tree) {
    log_warn("dev-guard: refused install/update into source tree {}", named.string());
    ui_show_source_tree_refusal(window, utf8_lossy(named.string()));
    return std::nullopt;
  }
  log_warn("refused install/update/removal: {}", taken.error().text);
  // The translation is picked at run time, so the compiler cannot check its format string: each
  // language's text must suit this single string argument.
  ui_show_folder_refusal(
      window, fmt::format(fmt::runtime(ui_text(TextId::FolderRefused, language_is_russian.load())),
                          utf8_lossy(named.string())));
  return std::nullopt;
}

void launch_installed_app(GuiState& state, const WindowWeak& window) {
  const fs::path app = state.install_dir() / "kelvaro";
  if (state.elevated) {
    log_info("launched {} (elevated={})", app.string(), true);
  } else if (auto child = spawn_detached(app, {}); child) {
    log_info("launched {} (elevated={})", app.string(), false);
  } else {
    log_error("launch {} failed: {}", app.string(), child.error());
  }
  // Reached after a failed start as well, which then shows only in the log.
  ui_quit(window);
}

void xdg_open_url(std::string_view text) {
  const auto program = find_in_path("xdg-open");
  if (!program) return;
  const std::vector<std::string> args{std::string(text)};
  (void)spawn_detached(*program, args);
}

}  // namespace kelvaro
