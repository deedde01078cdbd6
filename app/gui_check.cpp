#include "app/gui_check.h"

#include <algorithm>

#include "app/state.h"
#include "base/log.h"
#include "base/utf8.h"
#include "engine/fetch.h"
#include "engine/installed_record.h"
#include "engine/pipeline.h"
#include "engine/plan.h"
#include "format/model.h"
#include "format/signature.h"
#include "format/trust.h"

namespace kelvaro {
namespace {

// The release notes of one history entry; every failure but a bad signature is silent.
std::optional<ReleaseNotes> fetch_release_notes(const GuiState& state,
                                                const std::string& file_name) {
  const std::string path = fmt::format("{}/{}", state.channel, file_name);
  auto body = state.client.get_required(path);
  if (!body) return std::nullopt;
  auto signature = state.client.get_required(path + ".sig");
  if (!signature) return std::nullopt;
  const std::string_view sig_text(reinterpret_cast<const char*>(signature->data()),
                                  signature->size());
  if (!is_valid_utf8(sig_text)) return std::nullopt;
  if (!verify_signature(state.keys, *body, sig_text)) {
    log_warn("changelog: {} signature invalid — skipping notes", path);
    return std::nullopt;
  }
  auto notes = read_release_notes_json(
      std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!notes) return std::nullopt;
  return std::move(*notes);
}

}  // namespace

UpdateInfo update_info_from(const CheckOutcome::UpdateAvailable& offer) {
  return UpdateInfo{
      .installed_version = offer.installed_version,
      .latest_version = offer.latest_version,
      .history = offer.history,
      .download_estimate = offer.download_estimate,
      .latest_build = static_cast<std::int32_t>(static_cast<std::uint32_t>(offer.latest_build)),
      .critical = offer.critical,
  };
}

Result<CheckOutcome> check_for_update(const GuiState& state) {
  const auto& folder = state.install_dir();
  const std::optional<Manifest> installed = read_installed(folder);
  const std::uint64_t installed_build = installed ? installed->build : 0;
  const std::string installed_version = installed ? installed->version : std::string();

  auto feed = fetch_feed(state.client, state.channel, state.platform, state.keys);
  if (!feed) return forward_error(feed);
  if (!*feed || !(*feed)->latest) return CheckOutcome{CheckOutcome::NoRelease{}};
  const FeedLatest& latest = *(*feed)->latest;
  if (latest.build <= installed_build) {
    return CheckOutcome{CheckOutcome::UpToDate{installed_version, installed_build}};
  }

  auto manifest = fetch_manifest(state.client, state.channel, latest.manifest, latest.build,
                                 state.platform, state.keys);
  if (!manifest) return forward_error(manifest);
  auto plan = plan_update(manifest->files, folder, installed ? &*installed : nullptr, nullptr);
  if (!plan) return forward_error(plan);
  log_info(plan_summary(*plan));

  std::vector<HistoryNotes> history;
  const auto& entries = (*feed)->history;
  const std::size_t count = std::min(entries.size(), max_history_notes);
  for (std::size_t i = 0; i < count; ++i) {
    HistoryNotes item{.version = entries[i].version, .date = entries[i].date, .notes = {}};
    if (entries[i].notes) item.notes = fetch_release_notes(state, *entries[i].notes);
    history.push_back(std::move(item));
  }

  return CheckOutcome{CheckOutcome::UpdateAvailable{
      .installed_version = installed_version,
      .latest_version = latest.version,
      .history = std::move(history),
      .manifest = std::move(*manifest),
      .updater_version = (*feed)->updater.version,
      .latest_build = latest.build,
      .download_estimate = plan->download_bytes,
      .critical = latest.critical,
  }};
}

}  // namespace kelvaro
