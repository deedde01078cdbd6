/*
 * Gathers the settings of one run and passes them to the free functions that locate, fetch and
 * check. open_session fills the fields, and the const methods read them at each call. A fetch or
 * check therefore uses the configured node order unless select_nodes_once has succeeded before it.
 */
#include "engine/session.h"

#include <utility>

#include "engine/fetch.h"
#include "engine/locate.h"
#include "engine/nodes.h"
#include "format/trust.h"

namespace kelvaro {

Status Session::select_nodes_once() {
  if (nodes_selected || nodes.size() < 2) return {};
  auto ordered = select_nodes(nodes, channel, platform);
  // A failed probe leaves the client and the flag as they were, so a later call probes again.
  if (!ordered) return forward_error(ordered);
  client = HttpClient::create(std::move(*ordered));
  nodes_selected = true;
  return {};
}

Result<std::filesystem::path> Session::find_install() const {
  // The qualifier is needed: inside the class the bare name finds this member, which takes no
  // arguments.
  return kelvaro::find_install(config, target_arg);
}

Result<FoundInstall> Session::find_installation(Purpose purpose) const {
  return kelvaro::find_installation(config, target_arg, purpose);
}

Result<std::filesystem::path> Session::install_from_exe_dir() const {
  return kelvaro::install_from_exe_dir(config, target_arg);
}

Result<std::optional<Feed>> Session::fetch_feed() const {
  return kelvaro::fetch_feed(client, channel, platform, keys);
}

Result<Manifest> Session::fetch_manifest(std::string_view name, std::uint64_t build) const {
  return kelvaro::fetch_manifest(client, channel, name, build, platform, keys);
}

Result<UpdateCheck> Session::check(const InstallFolder& folder, const CheckOptions& options) const {
  const CheckTarget target{
      .channel = channel, .platform = platform, .keys = keys, .folder = folder};
  return check_update(client, target, options);
}

Result<Session> open_session(const Args& options, bool trusted, std::optional<Config> config) {
  // One entry keeps the count below two, so an untrusted session never probes.
  std::vector<std::string> nodes{""};
  std::vector<std::string> keys;
  if (trusted) {
    auto trust = trust_config(options.get("base-url"), options.pubkeys());
    if (!trust) return forward_error(trust);
    nodes = std::move(trust->nodes);
    keys = std::move(trust->keys);
  }
  if (!config) config = load_startup_config();
  // Taken before config is moved from below.
  std::string channel = options.get("channel").value_or(config->channel);
  // Built while nodes still holds its entries; the return moves them into the session.
  HttpClient client = HttpClient::create(nodes);
  return Session{.config = std::move(*config),
                 .channel = std::move(channel),
                 .platform = options.get("platform").value_or(default_platform),
                 .keys = std::move(keys),
                 .nodes = std::move(nodes),
                 .client = std::move(client),
                 .target_arg = options.get("target"),
                 .nodes_selected = false};
}

}  // namespace kelvaro
