/*
 * Runs one update check in stages, filling a single UpdateCheck and returning as soon as the
 * answer is settled. The feed comes first because it sets the verdict and names the manifest; the
 * plan then needs that manifest. A failed feed, manifest or plan ends the check with its error,
 * while release notes that cannot be had just stay empty.
 */
#include "engine/update_check.h"

#include <algorithm>

#include "base/log.h"
#include "engine/fetch.h"
#include "engine/plan.h"

namespace kelvaro {

namespace {

// Every history entry taken gives one item, with or without notes, so its version and date are
// kept. With 5 entries and a limit of 3, the first 3 come back.
std::vector<HistoryNotes> fetch_history_notes(const HttpClient& client, const CheckTarget& target,
                                              const std::vector<HistoryEntry>& entries,
                                              std::size_t limit) {
  std::vector<HistoryNotes> history;
  const std::size_t count = std::min(entries.size(), limit);
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    HistoryNotes item{.version = entries[i].version, .date = entries[i].date, .notes = {}};
    if (entries[i].notes) {
      item.notes = fetch_release_notes(client, target.channel, *entries[i].notes, target.keys);
    }
    history.push_back(std::move(item));
  }
  return history;
}

}  // namespace

Result<UpdateCheck> check_update(const HttpClient& client, const CheckTarget& target,
                                 const CheckOptions& options) {
  UpdateCheck check;
  const std::optional<InstalledRecord> record = InstalledRecord::open(target.folder);
  if (record) check.installed = record->build();
  auto feed = fetch_feed(client, target.channel, target.platform, target.keys);
  if (!feed) return forward_error(feed);
  check.feed = std::move(*feed);
  if (!check.feed) {
    check.verdict = CheckVerdict::FeedAbsent;
    return check;
  }
  if (!check.feed->latest) {
    check.verdict = CheckVerdict::NoRelease;
    return check;
  }
  // latest() dereferences both the feed and its latest build, so the two early returns above must
  // stay ahead of it.
  const FeedLatest& latest = check.latest();
  // Without a readable record the installed build counts as 0. An installed 120 against a latest
  // 118 is UpToDate, so an older build is not offered.
  check.verdict = latest.build <= check.installed_build() ? CheckVerdict::UpToDate
                                                          : CheckVerdict::UpdateAvailable;
  // A forced check goes on with the verdict still UpToDate; a filled manifest alone does not mean
  // an update.
  if (check.verdict == CheckVerdict::UpToDate && !options.force) return check;

  auto manifest = fetch_manifest(client, target.channel, latest.manifest, latest.build,
                                 target.platform, target.keys);
  if (!manifest) return forward_error(manifest);
  check.manifest = std::move(*manifest);
  if (record) check.installed_record = record->read();
  if (options.estimate) {
    // Without a chunk store, chunks left in it by an interrupted update still count.
    auto plan = plan_update(check.manifest->files, target.folder,
                            check.installed_record ? &*check.installed_record : nullptr, nullptr);
    if (!plan) return forward_error(plan);
    log_info(plan_summary(*plan));
    check.download_estimate = plan->download_bytes;
  }
  if (check.verdict == CheckVerdict::UpdateAvailable && options.history_notes > 0) {
    check.history = fetch_history_notes(client, target, check.feed->history, options.history_notes);
  }
  return check;
}

}  // namespace kelvaro
