/*
 * Gathers the start-up state from several sources. For channel and platform a command-line option
 * wins over the saved or default value. The pieces are collected as locals first and moved into
 * GuiState at the end, so whatever is read from the config has to be read before that move.
 */
#include "app/state.h"

#include <atomic>
#include <memory>

#include "app/language.h"
#include "base/log.h"
#include "engine/config.h"
#include "engine/locate.h"
#include "format/trust.h"

namespace kelvaro {
Result<GuiState> boot_state(const Args& options, std::span<const std::string> args,
                            bool removal_mode) {
  Config config = load_startup_config();

  // Removal mode keeps these starting values: the client below still gets a one-entry list, and
  // there are no keys.
  std::vector<std::string> nodes{""};
  std::vector<std::string> keys;
  if (!removal_mode) {
    auto trust = trust_config(options.get("base-url"), options.pubkeys());
    if (!trust) return forward_error(trust);
    nodes = std::move(trust->nodes);
    keys = std::move(trust->keys);
  }

  std::string channel = options.get("channel").value_or(config.channel);
  std::string platform = options.get("platform").value_or(default_platform);

  // Stays empty when there is no settings folder; the language is then chosen without it instead
  // of failing the start.
  std::optional<std::filesystem::path> settings_dir;
  if (auto dir = config_dir()) settings_dir = *dir;
  language_is_russian =
      choose_language(options.get("lang"), config.lang, settings_dir, read_env_var);

  const auto target = options.get("target");
  std::filesystem::path install_target =
      target ? std::filesystem::path(*target) : default_install_dir();

  // Initialisers run in member order: the client is created from `nodes` before `nodes` is moved
  // into its own field.
  GuiState state{
      .config = std::move(config),
      .client = HttpClient::create(nodes),
      .channel = std::move(channel),
      .platform = std::move(platform),
      .keys = std::move(keys),
      .nodes = std::move(nodes),
      .install_target = std::move(install_target),
      .args = std::vector<std::string>(args.begin(), args.end()),
      .target_arg = target,
      .install_dir_found = std::nullopt,
      .pending_manifest = std::nullopt,
      .feed_updater_version = std::nullopt,
      .update_info = std::nullopt,
      .parent_pid = std::nullopt,
      .cancel = make_cancel_flag(),
      .nodes_selected = false,
      .elevated = options.has("elevated"),
      .shown_error = std::nullopt,
  };
  // The removal works on the installation the way a start finds it, never on the target.
  if (removal_mode) {
    // Searches with the state's config, because the local one has been moved from.
    if (auto found = find_install(state.config, state.target_arg)) state.install_dir_found = *found;
  }
  return state;
}

}  // namespace kelvaro
