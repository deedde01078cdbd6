#pragma once

// The one check for an update, from the installed record to the plan and the release notes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/installed_record.h"
#include "format/model.h"

namespace kelvaro {

// The signed release notes of one history entry of the feed; `notes` is none when the
// document was missing, unsigned, untrusted or unreadable.
struct HistoryNotes {
  std::string version;
  std::string date;
  std::optional<ReleaseNotes> notes;
};

// Where a check looks: the channel's feed for the platform, the keys its documents must be
// signed with, and the install folder whose installed record it compares with.
struct CheckTarget {
  std::string_view channel;
  std::string_view platform;
  const std::vector<std::string>& keys;
  const InstallFolder& folder;
};

// What a check does beyond the feed and the up-to-date decision.
struct CheckOptions {
  // Fetch the manifest even when the installation is up to date.
  bool force = false;
  // Plan the update without a chunk store, for the download estimate; the plan's summary line
  // is logged.
  bool estimate = false;
  // Fetch the release notes of this many history entries at most, in the feed's order.
  std::size_t history_notes = 0;
};

enum class CheckVerdict {
  FeedAbsent,       // the service has no feed for the channel and platform
  NoRelease,        // the feed has no latest build
  UpToDate,         // the installed build is not older than the latest
  UpdateAvailable,  // the latest build is newer than the installed one (or none is installed)
};

struct UpdateCheck {
  std::optional<InstalledBuild> installed;  // the installed build, when its record can be read
  // The whole installed record, when there is one: read for an update and when forced.
  std::optional<Manifest> installed_record;
  std::optional<Feed> feed;  // none when the verdict is FeedAbsent
  CheckVerdict verdict = CheckVerdict::FeedAbsent;
  // The verified manifest of the latest build: given for an update, and when forced.
  std::optional<Manifest> manifest;
  std::uint64_t download_estimate = 0;  // bytes still to download, when estimated
  std::vector<HistoryNotes> history;    // for an update, when release notes were asked for

  // The installed build, 0 when there is no record.
  std::uint64_t installed_build() const { return installed ? installed->build : 0; }
  // The feed's latest build; only for the verdicts UpToDate and UpdateAvailable.
  const FeedLatest& latest() const { return *feed->latest; }
};

// Reads the installed record, fetches and verifies the feed, decides whether the installation
// is up to date (builds compared as numbers), and for an update (or when forced) fetches and
// verifies the manifest, then estimates and gathers release notes as asked. The errors are
// those of fetch_feed, fetch_manifest and plan_update, unchanged; release notes never fail.
Result<UpdateCheck> check_update(const HttpClient& client, const CheckTarget& target,
                                 const CheckOptions& options = {});

}  // namespace kelvaro
