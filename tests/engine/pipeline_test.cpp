/*
 * Runs complete updates against a local release server and checks the folder, the installed
 * record, the log and the chunk requests afterwards. A test publishes builds with publish_build(),
 * prepares install_, and calls the fixture's update(), which locks the folder, reads the record
 * and hands both to run_update(). Hooks let a test watch phases, abort the download, name a
 * process to wait for or replace file operations. Further tests cover the wait for a process,
 * validation of the record and creation of the chunk store.
 */
#include "engine/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "engine/installed_record.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/nobody.h"
#include "tests/support/tmpfs_mount.h"

namespace kelvaro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A set, because a chunk that occurs in several files or places has one object path and is
// expected to be fetched once.
std::set<std::string> chunk_objects(const Manifest& m) {
  std::set<std::string> paths;
  for (const auto& f : m.files) {
    for (const auto& c : f.chunks) paths.insert(object_path(c.hash));
  }
  return paths;
}

class PipelineTest : public ServedReleaseTest {
 protected:
  // The chunk objects the server was asked for since the last clear.
  std::multiset<std::string> chunk_requests() const {
    // A multiset keeps repeated requests, so fetching the same chunk twice shows up in the
    // comparisons.
    std::multiset<std::string> paths;
    for (const auto& r : server_->requests()) {
      if (r.path.starts_with("chunks/")) paths.insert(r.path);
    }
    return paths;
  }

  // What a test arms an update with.
  struct Hooks {
    // Lives in the caller's Hooks, so callbacks and flags set before update() are still there to
    // inspect after it returns.
    TestObserver observer;
    // Empty means that the update waits for no process.
    std::optional<std::uint32_t> wait_pid;
    // Not owned; null selects the system operations. What it points to has to outlive the update()
    // call.
    const FileOps* ops = nullptr;
  };
  // Takes the lock and reads the record afresh on every call, so a test can run a second update on
  // the same folder and have it start from what the first one left.
  Status update(const Manifest& target, Hooks& hooks) {
    return run_update(target, lock_folder(install_),
                      read_installed_in(install_), *client_, hooks.observer,
                      hooks.wait_pid, hooks.ops ? *hooks.ops : system_file_ops());
  }
  Status update(const Manifest& target) {
    Hooks none;
    return update(target, none);
  }
};

TEST_F(PipelineTest, FreshInstallIntoAnEmptyFolder) {
  const Tree files{{"kelvaro", random_bytes(3, 2'500'000)},
                   {"resources/app.asar", random_bytes(4, 700'000)},
                   {"resources/empty", ""}};
  const Manifest build = publish_build(service_, 7, files, {{"kelvaro", 0755}});
  // Left-overs of earlier runs: a stale staged updater, an unrelated chunk.
  write_file(staged_updater_path(install_), "stale");
  // No file of the build uses this hash. The clean-up must leave it, while it removes the chunks
  // that belong to the build just installed.
  const fs::path unrelated = chunk_store_path(install_) / "ff" / (std::string(64, 'f') + ".zst");
  write_file(unrelated, "x");

  std::vector<int> phases;
  Hooks hooks;
  hooks.observer.on_phase = [&](Phase p) { phases.push_back(static_cast<int>(p)); };
  ::testing::internal::CaptureStderr();
  auto result = update(build, hooks);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  // All five phases are reported, each once and in order.
  EXPECT_EQ(phases, (std::vector<int>{0, 1, 2, 3, 4}));
  // The record and the unrelated chunk still exist in the work area at this point, so the equality
  // also shows that snapshot() leaves that area out.
  EXPECT_EQ(snapshot(install_), files);
  EXPECT_EQ(fs::status(install_ / "kelvaro").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  // Only kelvaro was published with a mode of its own; the other files get 0644, the empty one
  // included.
  EXPECT_EQ(fs::status(install_ / "resources/empty").permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
  EXPECT_EQ(read_installed_in(install_), build);
  const std::string json = read_file(installed_json_path(install_));
  // The record is the manifest's pretty form byte for byte, ending in exactly one newline.
  EXPECT_EQ(json, *write_manifest_pretty(build));
  EXPECT_TRUE(json.ends_with("}\n") && !json.ends_with("\n\n"));
  EXPECT_FALSE(fs::exists((install_ / backup_rel)));
  EXPECT_FALSE(fs::exists(staging_tree_dir(install_)));
  EXPECT_FALSE(fs::exists(staged_updater_path(install_)));
  EXPECT_TRUE(fs::exists(unrelated));
  for (const auto& f : build.files) {
    for (const auto& c : f.chunks)
      EXPECT_FALSE(fs::exists(chunk_path(ChunkStore{chunk_store_path(install_)}, c.hash)));
  }
  EXPECT_THAT(log, HasSubstr("apply complete: build 7"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("waiting up to")));
  const auto requested = chunk_requests();
  // Equal sets show that every chunk was requested, and the equal count below shows that none was
  // requested twice.
  EXPECT_EQ(std::set<std::string>(requested.begin(), requested.end()), chunk_objects(build));
  EXPECT_EQ(requested.size(), chunk_objects(build).size());
}

// Root's installation into a folder that does not exist yet, below another user's folder (the
// user's home, under sudo -E): the install folder it makes there is that user's, and so is all
// the installation puts in it.
TEST_F(PipelineTest, AnInstallFolderMadeInAnotherUsersFolderIsThatUsersWithAllItHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make entries in another user's folder";
  const fs::path home = tmp_.path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), nobody_uid, nobody_gid), 0);
  // Only the home folder exists so far, so .local, share and Kelvaro all have to be created by the
  // update. Their owner must come from home, not from the root user running the test.
  install_ = home / ".local/share/Kelvaro";
  const Manifest build = publish_build(
      service_, 7, {{"kelvaro", random_bytes(3, 300'000)}, {"resources/app.asar", "app"}},
      {{"kelvaro", 0755}});
  auto result = update(build);
  ASSERT_TRUE(result) << result.error();
  // Confirms that both files were installed, so the loop below has real entries to check.
  EXPECT_EQ(snapshot(install_).size(), 2u);
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    // lstat looks at an entry itself; following a link would report the owner of its target
    // instead.
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    EXPECT_EQ(st.st_uid, nobody_uid) << entry.path();
    EXPECT_EQ(st.st_gid, nobody_gid) << entry.path();
  }
}

TEST_F(PipelineTest, UpdateFetchesOnlyNewChunksAndRemovesAndAddsFiles) {
  Bytes old_big = random_bytes(11, 9'000'000);
  Bytes new_big = old_big;
  // XOR with a non-zero value changes each of these 50 bytes while the size stays 9,000,000. The
  // content before and after the edit is the same in both builds, so most chunks can come from the
  // installed file.
  for (std::size_t i = 5'000'000; i < 5'000'050; ++i) new_big[i] ^= 0x5a;
  const Bytes shared = random_bytes(12, 300'000);
  const Tree old_files{{"big.bin", old_big}, {"old/only.txt", "bye"}, {"keep.txt", "keep"}};
  // Two new files share the same content, so their chunks must be requested once, not once for
  // each file.
  const Tree new_files{
      {"big.bin", new_big}, {"keep.txt", "keep"}, {"new/a.dat", shared}, {"new/b.dat", shared}};
  const Manifest old_build = publish_build(service_, 1, old_files);
  const Manifest new_build = publish_build(service_, 2, new_files);
  install_tree(install_, old_files, old_build);

  ::testing::internal::CaptureStderr();
  auto result = update(new_build);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(snapshot(install_), new_files);
  EXPECT_EQ(read_installed_in(install_), new_build);

  // What has to be fetched is the new build's chunks minus those the old build already had on
  // disk.
  std::set<std::string> expected = chunk_objects(new_build);
  for (const auto& p : chunk_objects(old_build)) expected.erase(p);
  const auto requested = chunk_requests();
  EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()), requested);
  // Fewer requests than the first file alone has chunks, which proves that unchanged parts of it
  // were reused.
  EXPECT_LT(requested.size(), new_build.files[0].chunks.size());
  // Of the four files in the new build, big.bin and the two new ones are changed and keep.txt is
  // not. The removed old/only.txt is not counted.
  EXPECT_THAT(log, HasSubstr("plan: 4 files (3 changed)"));
}

TEST_F(PipelineTest, AFolderThatIsNotLockedIsNotChanged) {
  const Manifest build = publish_build(service_, 3, {{"a", "a"}});
  fs::create_directories(install_);
  // A normal run deletes a stale staged updater. That it survives here shows the refusal comes
  // before any clean-up.
  write_file(staged_updater_path(install_), "stale");
  const Tree before = snapshot(install_);
  auto result =
      run_update(build, InstallFolder::at(install_), std::nullopt, *client_, quiet_observer());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("install folder {} is not locked", install_.string()));
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_TRUE(fs::exists(staged_updater_path(install_)));
  EXPECT_FALSE(read_installed_in(install_));
}

TEST_F(PipelineTest, NothingToDoStillRecordsTheBuild) {
  const Tree files{{"a", "a"}};
  const Manifest build = publish_build(service_, 3, files);
  // Writes the files alone, without a record, so the record found at the end can only come from
  // this run. The matching files make the download empty, yet every phase is still reported.
  write_tree(install_, files);
  std::vector<int> phases;
  Hooks hooks;
  hooks.observer.on_phase = [&](Phase p) { phases.push_back(static_cast<int>(p)); };
  ASSERT_TRUE(update(build, hooks));
  EXPECT_EQ(phases, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(read_installed_in(install_), build);
  EXPECT_TRUE(chunk_requests().empty());
}

// Each step failing leaves the folder as its failure says; a second run then completes.
TEST_F(PipelineTest, FailureInEveryStepLeavesAConsistentFolderAndAReRunCompletes) {
  const Tree old_files{{"a.bin", random_bytes(21, 600'000)}, {"gone.txt", "gone"}, {"same", "s"}};
  const Tree new_files{{"a.bin", random_bytes(22, 600'000)}, {"added/x", "x"}, {"same", "s"}};
  const Manifest old_build = publish_build(service_, 1, old_files);
  const Manifest new_build = publish_build(service_, 2, new_files);
  // Replace a.bin (2 moves), Add added/x (1), Remove gone.txt (1).
  constexpr int apply_moves = 4;

  struct Injection {
    std::string name;
    // Runs after the old build is installed and just before the update, so it can place obstacles
    // in the folder as well as change the hooks.
    std::function<void(Hooks&)> arm;
    std::string error_start;
    bool files_applied;  // the new files are in place (only a failed finalisation)
  };
  // Shared by the four move injections, which set both again when armed. Counting starts at 1, so
  // a fail_at of 0 matches no call.
  int fail_at = 0, renames = 0;
  // Reports EIO for call number fail_at alone; calls after it report success again, so one failure
  // is injected per run. The pause operation returns at once.
  FileOps failing{
      [&](const fs::path&, const fs::path&) { return os_status(++renames == fail_at ? EIO : 0); },
      system_file_ops().remove_all,
      [](std::chrono::milliseconds) {},
      {}};
  std::vector<Injection> injections{
      {"download", [](Hooks& h) { h.observer.abort_after = 0; },
       "download failed: test-injected abort after 0 chunks", false},
      {"assembly",
       [&](Hooks&) { fs::create_directories(staging_tree_dir(install_) / "a.bin.tmp"); },
       "create " + (staging_tree_dir(install_) / "a.bin.tmp").string(), false},
      {"finalisation",
       [&](Hooks&) { fs::create_directories(installed_json_path(install_).string() + ".tmp"); },
       "write " + installed_json_path(install_).string() + ".tmp", true}};
  for (int k = 1; k <= apply_moves; ++k) {
    injections.push_back({fmt::format("apply move {}", k),
                          [&, k](Hooks& h) {
                            fail_at = k, renames = 0;
                            h.ops = &failing;
                          },
                          "rename ", false});
  }

  for (const auto& injection : injections) {
    SCOPED_TRACE(injection.name);
    // Every case starts from a clean copy of the old build, so no left-over of the previous one
    // can help or harm it.
    fs::remove_all(install_);
    install_tree(install_, old_files, old_build);
    Hooks hooks;
    injection.arm(hooks);
    ::testing::internal::CaptureStderr();
    auto result = update(new_build, hooks);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(injection.error_start));
    EXPECT_EQ(snapshot(install_), injection.files_applied ? new_files : old_files);
    // The record is the last thing to change, so it names the old build after every failure, even
    // when the new files are already there.
    EXPECT_EQ(read_installed_in(install_), old_build);

    // Clears the obstacles so that the second run can succeed. For the other cases these paths may
    // not exist, which remove_all does not treat as an error.
    fs::remove_all(staging_tree_dir(install_) / "a.bin.tmp");
    fs::remove_all(installed_json_path(install_).string() + ".tmp");
    // Forgets the first run's requests, so the check below sees only what the second run asks for.
    server_->clear_requests();
    ::testing::internal::CaptureStderr();
    auto again = update(new_build);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(snapshot(install_), new_files);
    EXPECT_EQ(read_installed_in(install_), new_build);
    EXPECT_FALSE(fs::exists((install_ / backup_rel)));
    // Chunks fetched before a failure stay in the store and are not fetched again.
    if (injection.name != "download") {
      EXPECT_TRUE(chunk_requests().empty());
    }
  }
}

TEST_F(PipelineTest, APlanThatDoesNotFitOnTheDiskStopsBeforeTheDownload) {
  // The mount holds 1 MiB, while the build is 3,000,000 random bytes, which compression cannot
  // shrink to fit.
  test::TmpfsMount mount(install_, 1 << 20);
  if (!mount.ok()) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  const Manifest build = publish_build(service_, 1, {{"big", random_bytes(5, 3'000'000)}});
  server_->clear_requests();
  ::testing::internal::CaptureStderr();
  auto result = update(build);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              StartsWith(fmt::format("not enough disk space in {}: ", install_.string())));
  EXPECT_THAT(result.error(), HasSubstr(" MB needed, "));
  // No chunk was requested, so the space check ran before the download and not as a result of a
  // failed write.
  EXPECT_TRUE(chunk_requests().empty());
  // Grown to 16 MiB in place, the same folder takes the same update, so the refusal left nothing
  // behind that blocks a later run.
  ASSERT_TRUE(mount.resize(16 << 20));
  ::testing::internal::CaptureStderr();
  auto again = update(build);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_installed_in(install_), build);
}

TEST_F(PipelineTest, WaitsForTheApplicationToExit) {
  const pid_t child = fork();
  // _exit ends the child without running the exit handlers and stream flushes it inherited from
  // the test process.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Reaping matters: an exited child that nobody has waited for keeps its pid and could still look
  // alive. After this the pid is free, and the update's wait can end at once.
  waitpid(child, nullptr, 0);
  const Manifest build = publish_build(service_, 1, {{"a", "a"}});
  Hooks hooks;
  hooks.wait_pid = static_cast<std::uint32_t>(child);
  ::testing::internal::CaptureStderr();
  auto result = update(build, hooks);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(log, HasSubstr(fmt::format("waiting up to 30s for pid {} to exit", child)));

  ::testing::internal::CaptureStderr();
  // The test's own process is certain to be running, so this wait can only end at its 250 ms
  // limit.
  auto alive = wait_for_exit(static_cast<std::uint32_t>(getpid()), std::chrono::milliseconds(250));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(alive);
  EXPECT_THAT(alive.error(), StartsWith(fmt::format("process {} did not exit within", getpid())));
  EXPECT_THAT(alive.error(), ::testing::EndsWith("s (app still running)"));

  // A cancel request ends the wait for a process that lives on, long before its deadline.
  TestObserver observer;
  observer.cancel = make_cancel_flag();
  std::thread canceller([&] {
    // Gives the wait time to begin, so the flag is raised during it rather than before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    observer.cancel->store(true);
  });
  ::testing::internal::CaptureStderr();
  auto cancelled =
      wait_for_exit(static_cast<std::uint32_t>(getpid()), std::chrono::seconds(30), observer);
  ::testing::internal::GetCapturedStderr();
  // Joined before the assertions, because an ASSERT that returns early would destroy a joinable
  // thread, and that terminates the program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), fmt::format("wait for pid {} to exit cancelled", getpid()));
}

// The whole record and the build read from its outline are refused alike.
TEST_F(PipelineTest, ReadInstalledRefusesRecordsThatFailValidation) {
  const Manifest build = publish_build(service_, 1, {{"a", "a"}});
  // The same file entry twice makes a record that parses but names one path two times.
  Manifest duplicate = build;
  duplicate.files.push_back(build.files[0]);
  Manifest gap = build;
  // The only chunk now starts at offset 1, so byte 0 of the file is covered by none.
  gap.files[0].chunks[0].offset = 1;
  std::string bad_hash = *write_manifest_pretty(build);
  // Replaces the first character of the hash with \x, an escape that JSON does not have, so the
  // damage sits inside a string value.
  bad_hash.replace(bad_hash.find(build.files[0].blake3), 1, "\\x");
  for (const std::string& bytes : {*write_manifest_pretty(duplicate), *write_manifest_pretty(gap),
                                   bad_hash, std::string("{"), std::string("[]"), std::string()}) {
    write_file(installed_json_path(install_), bytes);
    EXPECT_EQ(read_installed_in(install_), std::nullopt);
    EXPECT_FALSE(InstalledRecord::open(InstallFolder::at(install_)));
  }
  // A folder in the record's place is no record either.
  fs::remove(installed_json_path(install_));
  fs::create_directories(installed_json_path(install_));
  EXPECT_EQ(read_installed_in(install_), std::nullopt);
  EXPECT_FALSE(InstalledRecord::open(InstallFolder::at(install_)));
  fs::remove(installed_json_path(install_));
  write_file(installed_json_path(install_), *write_manifest_pretty(build));
  EXPECT_EQ(read_installed_in(install_), build);
  auto record = InstalledRecord::open(InstallFolder::at(install_));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->build().build, 1u);
  EXPECT_EQ(record->build().version, build.version);
  // The whole record comes from the bytes opened, even after the file is replaced.
  write_file(installed_json_path(install_).string() + ".new", *write_manifest_pretty(gap));
  // The rename swaps in the record with the gap, which validation refuses. read() still returning
  // the first build shows that it does not go back to the path.
  fs::rename(installed_json_path(install_).string() + ".new", installed_json_path(install_));
  EXPECT_EQ(record->read(), build);
}

TEST(ChunkStoreDirTest, CreatesTheStoreOrSaysWhyNot) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "install");  // made when the folder is locked
  auto store = chunk_store_dir(InstallFolder::at(tmp.path() / "install"));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->root, tmp.path() / "install/.kelva-update/staging/chunks");
  EXPECT_TRUE(fs::is_directory(store->root));
  // A regular file in the place of the parent folder makes it impossible to create a directory
  // below it.
  write_file(tmp.path() / "file", "x");
  auto blocked = create_chunk_store(tmp.path() / "file/chunks");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), StartsWith(fmt::format("create chunk store {}: ",
                                                      (tmp.path() / "file/chunks").string())));
}

}  // namespace
}  // namespace kelvaro::test
