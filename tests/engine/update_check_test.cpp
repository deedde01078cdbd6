/*
 * Publishes signed releases into a served folder and checks what check_update makes of them: the
 * verdict, the download estimate and the release notes. A test first puts the keys it trusts into
 * keys_, then publishes, then calls check(), which builds its target anew so that the current keys
 * and install folder are used. The server's request counts show which documents a check did
 * without. They add up over a test, so they are cleared before a check whose own requests matter.
 */
#include "engine/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/installed_record.h"
#include "engine/work_area.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/release_builder.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Signed releases of a small application in the served tree, and the install folder to check.
class UpdateCheckTest : public ServedReleaseTest {
 protected:
  void SetUp() override {
    ServedReleaseTest::SetUp();
    // Each test signs with a fresh key. keys_ stays empty here, so every test states for itself
    // what is trusted.
    auto key = SigningKey::generate();
    ASSERT_TRUE(key) << key.error();
    key_ = std::make_unique<SigningKey>(std::move(*key));
    fs::create_directories(install_);
    write_file(source_ / "kelvaro", "#!/bin/sh\necho kelvaro\n");
    write_file(source_ / "resources/app.pak", std::string(300'000, 'a') + "tail");
  }

  // A fatal assertion cannot be used in a function that returns a value. A failure is therefore
  // recorded and an empty release returned.
  PublishedRelease publish(ReleaseOptions options = {}) {
    auto published = publish_release(source_, tree_, options, *key_);
    EXPECT_TRUE(published) << published.error();
    return published ? std::move(*published) : PublishedRelease{};
  }

  Result<UpdateCheck> check(const CheckOptions& options) {
    // The folder is not locked: a check is expected to work without the lock.
    const InstallFolder folder = InstallFolder::at(install_);
    const CheckTarget target{
        .channel = "stable", .platform = "linux-x64", .keys = keys_, .folder = folder};
    return check_update(*client_, target, options);
  }

  // A reference to the base fixture's served folder, not a copy, so whatever is published here is
  // what the client gets.
  const fs::path& tree_ = service_;
  fs::path source_ = tmp_ / "source";
  std::unique_ptr<SigningKey> key_;
  std::vector<std::string> keys_;
};

TEST_F(UpdateCheckTest, VerdictsAndWhenTheManifestIsFetched) {
  keys_ = {key_->public_hex()};
  // Nothing has been published yet. A missing feed is a verdict of its own and not an error.
  auto absent = check({});
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->verdict, CheckVerdict::FeedAbsent);
  EXPECT_FALSE(absent->feed);

  ReleaseOptions no_latest;
  no_latest.edit_feed = [](Feed& feed) { feed.latest.reset(); };
  publish(no_latest);
  // The feed is there but names no latest release, so even a forced check has no manifest to
  // fetch.
  auto none = check({.force = true});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->verdict, CheckVerdict::NoRelease);
  EXPECT_FALSE(none->manifest);

  ReleaseOptions build7;
  build7.build = 7;
  const PublishedRelease release = publish(build7);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> installed;
    bool force;
    CheckVerdict verdict;
    bool manifest;
  };
  // The installed build is compared with the published build 7. 6 is older and gets the update,
  // while 8 is newer and counts as up to date, so no downgrade is offered. Forcing leaves the
  // verdict alone and only adds the manifest.
  const Case cases[] = {
      {"no record", std::nullopt, false, CheckVerdict::UpdateAvailable, true},
      {"older build", 6, false, CheckVerdict::UpdateAvailable, true},
      {"same build", 7, false, CheckVerdict::UpToDate, false},
      {"newer build", 8, false, CheckVerdict::UpToDate, false},
      {"same build, forced", 7, true, CheckVerdict::UpToDate, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A record left by the previous case must not decide this one.
    fs::remove(installed_json_path(install_));
    if (c.installed) {
      // The record is the release's own manifest with another build number, so the number alone
      // makes the difference.
      Manifest record = release.manifest;
      record.build = *c.installed;
      ASSERT_TRUE(write_installed(InstallFolder::at(install_), record));
    }
    // Publishing and earlier cases are over, so the count below belongs to this check alone.
    server_->clear_requests();
    auto got = check({.force = c.force});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->verdict, c.verdict);
    // With no record the installed build reads as 0.
    EXPECT_EQ(got->installed_build(), c.installed.value_or(0));
    // The whole record is read only where the manifest is fetched.
    EXPECT_EQ(got->installed_record.has_value(), c.installed && c.manifest);
    if (got->installed_record) {
      EXPECT_EQ(got->installed_record->build, *c.installed);
      EXPECT_EQ(got->installed_record->files, release.manifest.files);
    }
    EXPECT_EQ(got->latest().build, 7u);
    EXPECT_EQ(got->manifest.has_value(), c.manifest);
    if (got->manifest) {
      EXPECT_EQ(*got->manifest, release.manifest);
    }
    EXPECT_EQ(server_->count(release.manifest_path), c.manifest ? 1u : 0u);
    EXPECT_TRUE(got->history.empty());  // no release notes asked for
  }
}

TEST_F(UpdateCheckTest, EstimateCountsEveryChunkNoLocalFileHoldsEvenWhenStored) {
  keys_ = {key_->public_hex()};
  const PublishedRelease release = publish();
  // The chunks of an interrupted update sit in the work area's store already.
  fs::create_directories(chunk_store_path(install_));
  // Every chunk of the release is now in the store, so an estimate that took the store into
  // account would come out as 0.
  fs::copy(tree_ / "chunks", chunk_store_path(install_), fs::copy_options::recursive);

  ::testing::internal::CaptureStderr();
  auto got = check({.estimate = true});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->verdict, CheckVerdict::UpdateAvailable);
  // The estimate equals that of a fresh installation, so stored chunks do not lower it.
  EXPECT_EQ(got->download_estimate, release.feed.latest->fresh_download_estimate);
  EXPECT_GT(got->download_estimate, 0u);
  EXPECT_THAT(log, HasSubstr(" | INFO | plan: 2 files (2 changed); chunks reuse-file 0"));

  // The same files installed locally leave nothing to download.
  fs::copy(source_, install_, fs::copy_options::recursive);
  // There is still no installed record. The saving comes from the content of the local files, not
  // from what a record claims.
  auto local = check({.estimate = true});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->download_estimate, 0u);
}

// Release notes of the first 8 history entries, each failure silent except a signature that
// does not hold.
TEST_F(UpdateCheckTest, ReleaseNotesOfTheFirstEightHistoryEntries) {
  keys_ = {key_->public_hex()};
  auto other_key = SigningKey::generate();
  ASSERT_TRUE(other_key);
  // Doubled braces stand for single ones in the format string. The summary has no Russian text at
  // all and the notes have an empty one.
  const auto notes_json = [](int n) {
    return fmt::format(R"({{"summary":{{"en":"summary {}"}},"notes":{{"ru":"","en":"notes {}"}}}})",
                       n, n);
  };
  // Twelve documents exist although eight are asked for, so the limit is the reason the last four
  // are not requested.
  for (int n = 1; n <= 12; ++n) {
    const std::string path = fmt::format("stable/notes-h{}.json", n);
    ASSERT_TRUE(publish_document(tree_, path, notes_json(n), *key_));
  }
  // The broken text is signed again with the trusted key. Otherwise the signature would fail
  // first, and the parse failure would not be reached.
  ASSERT_TRUE(write_raw(tree_, "stable/notes-h3.json", "{not json"));
  ASSERT_TRUE(sign_document(tree_, "stable/notes-h3.json", *key_));
  // Entry 4 carries a signature by a key that is not trusted, entry 5 has none, and entry 6 has
  // lost the document itself.
  ASSERT_TRUE(sign_document(tree_, "stable/notes-h4.json", *other_key));
  fs::remove(tree_ / "stable/notes-h5.json.sig");
  fs::remove(tree_ / "stable/notes-h6.json");
  ReleaseOptions options;
  options.edit_feed = [](Feed& feed) {
    feed.history.clear();
    // Builds fall from 99 to 88, as in a history with the newest entry first. Entry 2 names no
    // notes file.
    for (std::uint64_t n = 1; n <= 12; ++n) {
      std::optional<std::string> notes = fmt::format("notes-h{}.json", n);
      if (n == 2) notes.reset();
      feed.history.push_back(
          {100 - n, fmt::format("1.0.{}", n), fmt::format("2026-01-{:02}", n), notes});
    }
  };
  publish(options);

  ::testing::internal::CaptureStderr();
  auto got = check({.history_notes = 8});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->history.size(), 8u);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const HistoryNotes& entry = got->history[n - 1];
    EXPECT_EQ(entry.version, fmt::format("1.0.{}", n));
    EXPECT_EQ(entry.date, fmt::format("2026-01-{:02}", n));
    // True for entries 1, 7 and 8. Entries 2 to 6 each lack usable notes for a different reason.
    const bool has_notes = n != 2 && (n < 3 || n > 6);
    // An entry without notes keeps its place, version and date, so one failure does not shift or
    // shorten the list.
    ASSERT_EQ(entry.notes.has_value(), has_notes);
    if (has_notes) {
      EXPECT_EQ(entry.notes->summary.en, fmt::format("summary {}", n));
      EXPECT_EQ(entry.notes->notes.en, fmt::format("notes {}", n));
      // A language absent from the document reads as an empty string.
      EXPECT_EQ(entry.notes->summary.ru, "");
    }
  }
  for (int n = 9; n <= 12; ++n)
    EXPECT_EQ(server_->count(fmt::format("stable/notes-h{}.json", n)), 0u);
  EXPECT_THAT(log, HasSubstr(" | WARN | changelog: stable/notes-h4.json signature invalid — "
                             "skipping notes\n"));
  // The first and the last match are the same, so the warning for entry 4 is the only one and the
  // other failures were silent.
  EXPECT_EQ(log.find("changelog:"), log.rfind("changelog:")) << log;

  // Up to date: no notes are fetched at all.
  ASSERT_TRUE(write_installed(InstallFolder::at(install_), got->manifest.value()));
  // The first check did fetch these notes, so the counts must be cleared for the zero below to
  // mean anything.
  server_->clear_requests();
  auto current = check({.history_notes = 8});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->verdict, CheckVerdict::UpToDate);
  EXPECT_TRUE(current->history.empty());
  EXPECT_EQ(server_->count("stable/notes-h1.json"), 0u);
}

TEST_F(UpdateCheckTest, AnUntrustedManifestFailsTheCheckAfterAGoodFeed) {
  auto other_key = SigningKey::generate();
  ASSERT_TRUE(other_key);
  keys_ = {key_->public_hex()};
  const PublishedRelease release = publish();
  // Only the manifest's signature is replaced. The feed is still signed with the trusted key, so
  // the check gets past it and fails at the manifest.
  ASSERT_TRUE(sign_document(tree_, release.manifest_path, *other_key));
  auto got = check({.estimate = true, .history_notes = 8});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), fmt::format("{}: signature verification failed (untrusted or tampered)",
                                     release.manifest_path));
  // The error must point at the document that failed, not at the feed that led to it.
  EXPECT_THAT(got.error(), Not(HasSubstr("feed")));
}

}  // namespace
}  // namespace kelvaro::test
