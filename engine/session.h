#pragma once

// What every run against the update service works with, headless or in the window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.h"
#include "base/result.h"
#include "engine/config.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/locate.h"
#include "engine/update_check.h"
#include "format/model.h"

namespace kelvaro {

// The configuration, the channel and platform, the trusted keys, the update nodes and the
// client over them, and the `--target` value that decides where the installation is looked
// for. Built once per run; only the node order changes later.
struct Session {
  Config config;
  std::string channel;
  std::string platform;
  std::vector<std::string> keys;
  // The nodes as configured; the client takes them in the probed order once they are ordered.
  std::vector<std::string> nodes;
  HttpClient client;
  std::optional<std::string> target_arg;
  bool nodes_selected = false;

  // Orders the nodes by a probe of the channel's feed, once, when there are two or more; the
  // client then tries them in that order. The error is select_nodes' own.
  Status select_nodes_once();

  // The installation as a start finds it: `--target`, the configured folder, the defaults.
  Result<std::filesystem::path> find_install() const;
  // The same search for `purpose`, giving the folder as found and as named.
  Result<FoundInstall> find_installation(Purpose purpose) const;
  // The same, preferring the running executable's folder when it is an installation.
  Result<std::filesystem::path> install_from_exe_dir() const;

  // The channel's feed for the platform, and one of its manifests, verified with the keys.
  Result<std::optional<Feed>> fetch_feed() const;
  Result<Manifest> fetch_manifest(std::string_view name, std::uint64_t build) const;
  // The check of the installation in `folder` against the channel.
  Result<UpdateCheck> check(const InstallFolder& folder, const CheckOptions& options) const;
};

// Builds the session from the options: the trust configuration of --base-url and --pubkey
// (unless `trusted` is false, which leaves one empty node and no keys), config.json, the
// channel (--channel, else the configured one) and the platform (--platform, else the
// default). Fails only on the trust configuration. config.json is read after it (its warning
// logged) unless the caller read it before and passes it as `config`.
Result<Session> open_session(const Args& options, bool trusted = true,
                             std::optional<Config> config = std::nullopt);

}  // namespace kelvaro
