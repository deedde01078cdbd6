#pragma once

// The start-up state the window flows and the splash check carry.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/gui_check.h"
#include "app/ui/error_kind.h"
#include "base/args.h"
#include "base/result.h"
#include "engine/config.h"
#include "engine/download.h"
#include "engine/http.h"
#include "format/model.h"

namespace kelvaro {

// Everything the window flows and the splash check carry, built once at start-up.
struct GuiState {
  Config config;
  HttpClient client;
  std::string channel;
  std::string platform;
  std::vector<std::string> keys;
  std::vector<std::string> nodes;
  std::filesystem::path install_target;
  std::vector<std::string> args;
  std::optional<std::string> target_arg;
  std::optional<std::filesystem::path> install_dir_found;
  std::optional<Manifest> pending_manifest;
  std::optional<std::string> feed_updater_version;
  std::optional<UpdateInfo> update_info;
  std::optional<std::uint32_t> parent_pid;
  CancelFlag cancel;
  bool nodes_selected = false;
  bool elevated = false;
  std::optional<UiErrorKind> shown_error;  // the error kind on screen, for a language switch

  // The folder the checks and updates work on: the installation found, else the target.
  const std::filesystem::path& install_dir() const {
    return install_dir_found ? *install_dir_found : install_target;
  }
};

// Builds the start-up state from the options, the arguments, config.json, the trust
// configuration and the environment, and sets the language flag. In removal mode no trust
// configuration is built, and the installation is looked for at once (find_install), so that
// the removal page opens on it. Fails only on the trust configuration.
Result<GuiState> boot_state(const Args& options, std::span<const std::string> args,
                            bool removal_mode);

}  // namespace kelvaro
