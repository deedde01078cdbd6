/*
 * Runs verify_install on an installed tree and checks its exit code, log and phases. Setup
 * publishes files_ as build 5 and installs them, so a test starts from a matching folder and then
 * damages the files or changes build_ before it calls verify(). A dry run only reports, while a
 * real run locks the folder and repairs it from the served chunks. Findings come in groups:
 * missing files, then corrupt ones, then extra ones.
 */
#include "engine/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>

#include <fmt/format.h>

#include "base/unique_fd.h"

#include "engine/installed_record.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

using ::testing::HasSubstr;

class VerifyTest : public ServedReleaseTest {
 protected:
  void SetUp() override {
    ServedReleaseTest::SetUp();
    // A fatal failure in the base setup returns from that function alone, so it has to be checked
    // before its results are used.
    ASSERT_FALSE(HasFatalFailure());
    build_ = publish_build(service_, 5, files_);
    install_tree(install_, files_, build_);
  }

  struct Outcome {
    Result<ExitCode> code;
    std::string log;
    std::vector<int> phases;
  };
  Outcome verify(bool dry_run) {
    std::vector<int> phases;
    TestObserver observer;
    observer.on_phase = [&](Phase p) { phases.push_back(static_cast<int>(p)); };
    ::testing::internal::CaptureStderr();
    // A dry run is given the folder without a lock, while a repair changes files and needs it
    // locked.
    const InstallFolder folder = dry_run ? InstallFolder::at(install_) : lock_folder(install_);
    auto code = verify_install(build_, folder, dry_run, *client_, observer);
    return {std::move(code), ::testing::internal::GetCapturedStderr(), phases};
  }

  // The first file is big enough to be cut into several chunks, which lets the repair test tell
  // reused chunks from fetched ones.
  const Tree files_{{"kelvaro", random_bytes(31, 5'000'000)},
                    {"lib/a.so", random_bytes(32, 400'000)},
                    {"lib/b.so", "bbb"}};
  Manifest build_;
};

// The "verify: " lines of a log, in order, without their time and level.
std::vector<std::string> verify_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = log.find("verify: "); at != std::string::npos;
       at = log.find("verify: ", at + 1)) {
    // The text is cut at the end of its line. If the log ends without a newline, the rest of it is
    // taken.
    lines.push_back(log.substr(at, log.find('\n', at) - at));
  }
  return lines;
}

// Files hashed on several threads at once are still reported in manifest order.
TEST_F(VerifyTest, ManyFilesAreReportedInManifestOrder) {
  Tree files;
  // Numbers are padded to two digits so that the names sort as the numbers do: f05 comes before
  // f17.
  for (int i = 0; i < 24; ++i) files[fmt::format("f{:02}", i)] = random_bytes(i, 300'000);
  build_ = publish_build(service_, 6, files);
  fs::remove_all(install_);
  install_tree(install_, files, build_);
  // The files are changed in the order 20, 5, 17 but expected as 05, 17, 20, so the order of the
  // report cannot come from the order of the changes.
  for (int i : {20, 5, 17}) write_file(install_ / fmt::format("f{:02}", i), "changed");
  for (int i : {11, 2}) fs::remove(install_ / fmt::format("f{:02}", i));
  write_file(install_ / "e1", "extra");

  auto outcome = verify(true);
  ASSERT_TRUE(outcome.code) << outcome.code.error();
  EXPECT_EQ(
      verify_lines(outcome.log),
      (std::vector<std::string>{"verify: missing f02", "verify: missing f11", "verify: corrupt f05",
                                "verify: corrupt f17", "verify: corrupt f20", "verify: extra e1",
                                "verify: 6 problem(s) (dry-run, not fixing)"}));
}

TEST_F(VerifyTest, TheFirstUnreadableFileInManifestOrderIsTheError) {
  // Files of mode 0, deeper than a full path may be long: each is reached from its folder, and
  // only the permission stops it (for root too, once it cannot override permissions).
  fs::path folder = install_;
  std::string rel;
  // With a PATH_MAX of 4096 the folder's path ends at 3946 or 3947 characters, which can still be
  // opened. A slash and a name of 250 characters more take the files beyond the limit. A folder
  // name is at most 250 characters, and the last is shortened to fit.
  while (folder.string().size() < PATH_MAX - 150) {
    const std::string part(std::min<std::size_t>(250, PATH_MAX - 150 - folder.string().size()),
                           'd');
    folder /= part;
    rel += part + "/";
  }
  fs::create_directories(folder);
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  for (const char* name : {"a", "b"}) {
    const std::string file(250, *name);
    // The full path would be too long, so the file is created relative to its folder. Mode 0 does
    // not affect the descriptor returned here, but it denies later opens.
    UniqueFd fd(::openat(dir.get(), file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0));
    ASSERT_TRUE(fd);
  }
  auto long_entry = [&](char name) {
    // Size and hash are those of an empty file, so the entry agrees with the disk and reading it
    // is the one thing that can fail.
    return FileEntry{rel + std::string(250, name), 0, blake3_hex(""), 0644, {}};
  };
  const Manifest plain = build_;
  // Both orders are tried, so the error has to follow the position in the manifest and not the
  // name or the thread that fails first.
  for (const auto& [first, second] : {std::pair{'a', 'b'}, std::pair{'b', 'a'}}) {
    // Starts again from the plain manifest, or the entries of the first round would still be in
    // it.
    build_ = plain;
    build_.files.insert(build_.files.begin() + 1, long_entry(first));
    build_.files.push_back(long_entry(second));
    std::optional<Outcome> outcome;
    without_permission_override([&] { outcome = verify(true); });
    ASSERT_FALSE(outcome->code);
    const std::string path = (folder / std::string(250, first)).string();
    EXPECT_EQ(outcome->code.error(), fmt::format("open {}: Permission denied (os error 13)", path));
  }
}

// The folder itself cannot be opened: the error says why, as the kernel gave it.
TEST_F(VerifyTest, AFolderThatCannotBeOpenedIsTheError) {
  const fs::path file_in_place = install_.parent_path() / "a-file";
  write_file(file_in_place, "not a folder\n");
  fs::permissions(install_, fs::perms::none);
  const struct {
    fs::path folder;
    const char* why;
  } cases[] = {
      {install_, "Permission denied (os error 13)"},
      {file_in_place, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    std::optional<Result<ExitCode>> code;
    TestObserver observer;
    without_permission_override([&] {
      // Called directly because verify() is tied to install_, and one of the cases uses another
      // path.
      code = verify_install(build_, InstallFolder::at(c.folder), true, *client_, observer);
    });
    ASSERT_FALSE(*code) << c.folder;
    EXPECT_EQ(code->error(), fmt::format("read dir {}: {}", c.folder.string(), c.why));
  }
  // Gives the permissions back so that the folder can be entered and removed during cleanup.
  fs::permissions(install_, fs::perms(0755));
}

TEST_F(VerifyTest, MatchingFolderIsOkEvenInADryRun) {
  // The work area, empty folders and a nested folder named like the work area's
  // (holding nothing) are not findings.
  write_file(chunk_store_path(install_) / "x", "x");
  fs::create_directories(install_ / "empty/.kelva-update");
  for (bool dry_run : {true, false}) {
    auto outcome = verify(dry_run);
    ASSERT_TRUE(outcome.code) << outcome.code.error();
    EXPECT_EQ(*outcome.code, ExitCode::Done);
    EXPECT_THAT(outcome.log, HasSubstr("verify: OK, 3 files match manifest build 5"));
    // Phase 0 alone is seen in the real run too: with nothing to fix, the repair phases are not
    // entered.
    EXPECT_EQ(outcome.phases, (std::vector<int>{0}));
  }
}

// A name holding a backslash stands for the path with a slash there, and is read by its own
// name in its folder.
TEST_F(VerifyTest, AFileNamedWithABackslashIsReadByItsOwnName) {
  fs::rename(install_ / "lib/b.so", install_ / "lib\\b.so");
  fs::remove(install_ / "lib/a.so");
  write_file(install_ / "lib\\a.so", files_.at("lib/a.so"));
  // Removes a folder only if it is empty, which it is now that both files sit beside it under
  // names with a backslash.
  fs::remove(install_ / "lib");
  auto outcome = verify(true);
  ASSERT_TRUE(outcome.code) << outcome.code.error();
  EXPECT_EQ(*outcome.code, ExitCode::Done);
  EXPECT_THAT(outcome.log, HasSubstr("verify: OK, 3 files match manifest build 5"));
}

TEST_F(VerifyTest, DryRunReportsFindingsInOrderAndWritesNothing) {
  fs::remove(install_ / "lib/b.so");
  // The original bytes are all there with four more behind them, so a longer file has to count as
  // corrupt.
  write_file(install_ / "kelvaro", files_.at("kelvaro") + "tail");
  write_file(install_ / "z-extra", "z");
  write_file(install_ / "A-extra", "a");
  // Only the work area at the top of the install folder is exempt. A file in a nested folder of
  // that name is an extra one.
  write_file(install_ / "lib/.kelva-update/nested", "n");
  const Tree before = snapshot(install_);
  auto outcome = verify(true);
  ASSERT_TRUE(outcome.code) << outcome.code.error();
  EXPECT_EQ(*outcome.code, ExitCode::ProblemsFound);
  // Extra files are sorted by byte value, which puts the capital A before lib and z.
  const std::vector<std::string> lines{
      "verify: missing lib/b.so", "verify: corrupt kelvaro",
      "verify: extra A-extra",    "verify: extra lib/.kelva-update/nested",
      "verify: extra z-extra",    "verify: 5 problem(s) (dry-run, not fixing)"};
  std::size_t at = 0;
  for (const auto& line : lines) {
    // Each search starts at the previous match, so the lines must come in this order, whatever
    // text stands between them.
    const auto found = outcome.log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_EQ(outcome.phases, (std::vector<int>{0}));
}

TEST_F(VerifyTest, RepairRestoresMissingCorruptAndRemovesExtra) {
  fs::remove(install_ / "lib/b.so");
  Bytes damaged = files_.at("kelvaro");
  // One flipped bit leaves the size at 5,000,000 bytes, so only the content can give the damage
  // away.
  damaged[4'500'000] ^= 1;
  write_file(install_ / "kelvaro", damaged);
  write_file(install_ / "extra/stray.txt", "stray");
  // The repair has to write the installed record anew, which is checked below.
  fs::remove(installed_json_path(install_));
  server_->clear_requests();

  auto outcome = verify(false);
  ASSERT_TRUE(outcome.code) << outcome.code.error();
  EXPECT_EQ(*outcome.code, ExitCode::Done);
  EXPECT_EQ(outcome.phases, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_THAT(outcome.log, HasSubstr("verify: fixing 2 broken/missing, removing 1 extra"));
  EXPECT_THAT(outcome.log, HasSubstr("verify: removed extra extra/stray.txt"));
  EXPECT_THAT(outcome.log, HasSubstr("verify: repair complete"));
  EXPECT_EQ(snapshot(install_), files_);
  EXPECT_EQ(read_installed_in(install_), build_);
  EXPECT_FALSE(fs::exists((install_ / backup_rel)));
  // The intact stretches of the damaged file came from the disk, not the service.
  std::size_t kelvaro_chunks_fetched = 0;
  // The manifest's first entry is kelvaro, which sorts before the lib folder. Had the whole file
  // been downloaded, the sum would reach its number of chunks.
  for (const auto& c : build_.files[0].chunks) {
    kelvaro_chunks_fetched += server_->count(object_path(c.hash));
  }
  EXPECT_LT(kelvaro_chunks_fetched, build_.files[0].chunks.size());

  // A second look at the disk confirms the repair independently of what the first run reported.
  auto again = verify(true);
  ASSERT_TRUE(again.code);
  EXPECT_EQ(*again.code, ExitCode::Done);
}

TEST_F(VerifyTest, SymbolicLinkStopsVerification) {
  // The link leads to a file that is intact and in the manifest, so its type alone is what stops
  // the run.
  fs::create_symlink(install_ / "lib/b.so", install_ / "lib/link.so");
  for (bool dry_run : {true, false}) {
    auto outcome = verify(dry_run);
    ASSERT_FALSE(outcome.code);
    EXPECT_EQ(outcome.code.error(),
              fmt::format("unsupported entry type: {}", (install_ / "lib/link.so").string()));
  }
  // The real run must not have removed the link as an extra file before giving up.
  EXPECT_TRUE(fs::is_symlink(install_ / "lib/link.so"));
}

}  // namespace
}  // namespace kelvaro::test
