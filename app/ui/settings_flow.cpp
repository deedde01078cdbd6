#include "app/ui/settings_flow.h"

#include <mutex>
#include <string>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/check_flow.h"
#include "app/ui/check_results.h"
#include "app/ui/choices.h"
#include "app/ui/closures.h"
#include "app/ui/controller_view.h"
#include "app/ui/error_page.h"
#include "base/log.h"
#include "engine/config.h"

namespace kelvaro {
namespace {

// config.json is written by the worker and, once, by the GUI thread as the window closes.
std::mutex& config_file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void run_job(const Job::ChooseChannel& job, GuiState& state, const WindowWeak& window) {
  const std::string name(channel_for_row(job.row));
  if (name == state.channel) return;
  state.channel = name;
  log_info("channel selected: {}", name);
  if (state.install_dir_found) {
    check_job(state, window);
  } else {
    persist_channel(state);
  }
}

void run_job(const Job::SetLanguage& job, GuiState& state, const WindowWeak& window) {
  state.config.lang = language_code(language_at_row(job.row));
  persist_config(state);
  post_to_window(window, [](UpdaterWindow& w) { language_choice_saved(w); });
  if (auto view = build_update_view(state)) ui_refresh_update_view(window, std::move(*view));
  if (state.shown_error) {
    ui_set_error_text(window,
                      std::string(error_text(*state.shown_error, language_is_russian.load())));
  }
}

void persist_config(GuiState& state) {
  std::lock_guard guard(config_file_lock());
  auto path = config_json_path();
  if (!path) return;
  if (Status saved = save_config(*path, state.config); !saved) {
    log_warn("could not persist config: {}", saved.error());
  }
}

void persist_channel(GuiState& state) {
  if (state.config.channel == state.channel) return;
  state.config.channel = state.channel;
  persist_config(state);
  log_info("channel {} persisted to config", state.channel);
}

void save_language_at_close(std::int32_t row) {
  auto path = config_json_path();
  if (!path) return;
  // Held until the process ends: the worker's configuration does not know of the choice yet,
  // and a job that ends now must not write it back over the choice.
  config_file_lock().lock();
  Config config = load_config(*path).config;
  config.lang = language_code(language_at_row(row));
  if (Status saved = save_config(*path, config); !saved) {
    log_warn("could not persist config: {}", saved.error());
  }
}

}  // namespace kelvaro
