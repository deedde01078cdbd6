#include "engine/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "engine/work_area.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/tmpfs_mount.h"

namespace kelvaro::test {
namespace {

using testing::HasSubstr;

// Real file-system calls, with the n-th rename (counting from 1) failing with `errnum`.
struct CountingOps {
  int fail_at = 0;
  int errnum = EACCES;
  int renames = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  FileOps ops() {
    return FileOps{[this](const fs::path&, const fs::path&) {
                     return os_status(++renames == fail_at ? errnum : 0);
                   },
                   system_file_ops().remove_all,
                   [this](std::chrono::milliseconds d) { sleeps.push_back(d); },
                   {}};
  }
};

class ApplyTest : public testing::Test {
 protected:
  void SetUp() override {
    // Old build: a.bin, lib/b.so, gone.txt. New build: a.bin and lib/b.so changed, lib/new.dat
    // added, gone.txt removed.
    write_file(install_ / "a.bin", "old a");
    write_file(install_ / "lib/b.so", "old b");
    write_file(install_ / "gone.txt", "gone");
    write_file(staging_tree_dir(install_) / "a.bin", "new a");
    write_file(staging_tree_dir(install_) / "lib/b.so", "new b");
    write_file(staging_tree_dir(install_) / "lib/new.dat", "new dat");
  }
  std::vector<ApplyOp> operations() const {
    const std::vector<std::string> changed{"a.bin", "lib/b.so", "lib/new.dat"};
    const std::vector<std::string> removed{"already-deleted.txt", "gone.txt"};
    return build_apply_ops(changed, removed, InstallFolder::at(install_));
  }
  // The new build in the install folder, every replaced and removed file in the backup.
  void expect_applied() const {
    EXPECT_EQ(snapshot(install_),
              (std::map<std::string, std::string>{
                  {"a.bin", "new a"}, {"lib/b.so", "new b"}, {"lib/new.dat", "new dat"}}));
    EXPECT_EQ(snapshot((install_ / backup_rel)),
              (std::map<std::string, std::string>{
                  {"a.bin", "old a"}, {"lib/b.so", "old b"}, {"gone.txt", "gone"}}));
  }

  TempDir tmp_;
  fs::path install_ = tmp_.path() / "install";
  // The build the journal names.
  const Manifest target_{1, 2, "1.0.2", "p", "linux-x64", "e", "c", {}};
};

TEST_F(ApplyTest, BuildsRemovesFirstThenReplaceOrAdd) {
  using K = ApplyOp::Kind;
  EXPECT_EQ(operations(), (std::vector<ApplyOp>{{K::Remove, "gone.txt"},
                                                {K::Replace, "a.bin"},
                                                {K::Replace, "lib/b.so"},
                                                {K::Add, "lib/new.dat"}}));
}

TEST_F(ApplyTest, SuccessMovesNewInAndOldAside) {
  CountingOps counting;
  const auto ops = operations();
  ASSERT_TRUE(run_apply_ops(ops, InstallFolder::at(install_), target_, counting.ops()));
  EXPECT_EQ(counting.renames, 6);
  expect_applied();
}

// Whichever move fails, the install folder is the old build again and the new versions are
// back in the staging tree.
TEST_F(ApplyTest, FailureAtEveryMoveRollsBackCompletely) {
  const auto before = snapshot(install_);
  const auto staged = snapshot(staging_tree_dir(install_));
  const auto ops = operations();
  for (int fail_at = 1; fail_at <= 6; ++fail_at) {
    SCOPED_TRACE(fail_at);
    CountingOps counting;
    counting.fail_at = fail_at;
    testing::internal::CaptureStderr();
    auto result = run_apply_ops(ops, InstallFolder::at(install_), target_, counting.ops());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("rename "));
    EXPECT_THAT(result.error(), HasSubstr("Permission denied (os error 13)"));
    EXPECT_THAT(log, HasSubstr(fmt::format("apply op failed: {}; rolling back {} completed op(s)",
                                           result.error(), fail_at - 1)));
    EXPECT_EQ(snapshot(install_), before);
    EXPECT_EQ(snapshot(staging_tree_dir(install_)), staged);
    EXPECT_TRUE(snapshot((install_ / backup_rel)).empty());
  }
}

TEST_F(ApplyTest, FailedRollbackMoveIsLoggedAndTheRestIsUndone) {
  // The fifth move fails (bringing in the new lib/b.so), whose backup link is dropped; the
  // rollback then takes a.bin out (rename 6), fails to bring its old version back (rename 7)
  // and undoes gone.txt's removal (rename 8).
  int renames = 0;
  FileOps ops{[&](const fs::path&, const fs::path&) {
                ++renames;
                return os_status(renames == 5 || renames == 7 ? EACCES : 0);
              },
              system_file_ops().remove_all,
              [](std::chrono::milliseconds) {},
              {}};
  testing::internal::CaptureStderr();
  auto result = run_apply_ops(operations(), InstallFolder::at(install_), target_, ops);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_THAT(log, HasSubstr("rolling back 4 completed op(s)"));
  EXPECT_THAT(log,
              HasSubstr(fmt::format(
                  "rollback move {} -> {} failed: rename {} -> {}: "
                  "Permission denied (os error 13)",
                  ((install_ / backup_rel) / "a.bin").string(), (install_ / "a.bin").string(),
                  ((install_ / backup_rel) / "a.bin").string(), (install_ / "a.bin").string())));
  EXPECT_EQ(read_file((install_ / backup_rel) / "a.bin"), "old a");
  EXPECT_FALSE(fs::exists(install_ / "a.bin"));
  EXPECT_EQ(read_file(install_ / "gone.txt"), "gone");
  EXPECT_EQ(read_file(install_ / "lib/b.so"), "old b");
}

// Before every move each path of both builds is there: a replaced file keeps its backup name by
// a hard link and the new version is renamed over it. Where the file system refuses the link,
// the file is moved aside first, and the result is the same.
TEST_F(ApplyTest, AReplacedFileIsNeverMissing) {
  for (const int refusal : {0, EPERM, EXDEV, EMLINK, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    fs::remove_all(install_);
    SetUp();
    bool always_there = true;
    FileOps ops = system_file_ops();
    ops.rename_fault = [&](const fs::path&, const fs::path&) {
      always_there =
          always_there && fs::exists(install_ / "a.bin") && fs::exists(install_ / "lib/b.so");
      return OsStatus{};
    };
    ops.link_fault = [&](const fs::path&, const fs::path&) { return os_status(refusal); };
    ASSERT_TRUE(run_apply_ops(operations(), InstallFolder::at(install_), target_, ops));
    EXPECT_EQ(always_there, refusal == 0);
    expect_applied();
  }
}

TEST_F(ApplyTest, AMoveWhoseRenameFailedIsNeverUndone) {
  // Bringing in the new a.bin (rename 3) fails because another process moved it in first: the
  // entry at a.bin is that process's now, and a rollback must leave it there.
  int renames = 0;
  FileOps ops{[&](const fs::path& from, const fs::path& to) {
                if (++renames != 3) return OsStatus{};
                fs::rename(from, to);
                return os_status(ENOENT);
              },
              system_file_ops().remove_all,
              [](std::chrono::milliseconds) {},
              {}};
  testing::internal::CaptureStderr();
  auto result = run_apply_ops(operations(), InstallFolder::at(install_), target_, ops);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(install_ / "a.bin"), "new a");
  EXPECT_FALSE(fs::exists(staging_tree_dir(install_) / "a.bin"));
  // The moves that were done are undone: gone.txt is back, the old a.bin waits aside.
  EXPECT_EQ(read_file(install_ / "gone.txt"), "gone");
  EXPECT_EQ(read_file((install_ / backup_rel) / "a.bin"), "old a");
}

TEST_F(ApplyTest, LinksAreMovedAsideNeverFollowed) {
  // A link where the build has a file, and one where it has a folder (planted towards
  // files outside): both are entries to replace, kept in backup until finalisation.
  write_file(tmp_.path() / "outside/b.so", "outside b");
  fs::remove(install_ / "a.bin");
  fs::create_symlink(tmp_.path() / "outside/victim", install_ / "a.bin");
  fs::remove_all(install_ / "lib");
  fs::create_directory_symlink(tmp_.path() / "outside", install_ / "lib");
  using K = ApplyOp::Kind;
  const auto ops = operations();
  ASSERT_EQ(ops, (std::vector<ApplyOp>{{K::Remove, "gone.txt"},
                                       {K::Replace, "a.bin"},
                                       {K::Remove, "lib"},
                                       {K::Add, "lib/b.so"},
                                       {K::Add, "lib/new.dat"}}));
  // Undone at the last move, everything is as it was; done, the links are in backup.
  CountingOps counting;
  counting.fail_at = 6;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(run_apply_ops(ops, InstallFolder::at(install_), target_, counting.ops()));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_symlink(install_ / "a.bin"));
  EXPECT_TRUE(fs::is_symlink(install_ / "lib"));
  EXPECT_EQ(read_file(install_ / "gone.txt"), "gone");
  ASSERT_TRUE(run_apply_ops(ops, InstallFolder::at(install_), target_));
  EXPECT_EQ(snapshot(install_),
            (std::map<std::string, std::string>{
                {"a.bin", "new a"}, {"lib/b.so", "new b"}, {"lib/new.dat", "new dat"}}));
  EXPECT_TRUE(fs::is_symlink((install_ / backup_rel) / "a.bin"));
  EXPECT_TRUE(fs::is_symlink((install_ / backup_rel) / "lib"));
  EXPECT_EQ(snapshot(tmp_.path() / "outside"),
            (std::map<std::string, std::string>{{"b.so", "outside b"}}));
}

TEST_F(ApplyTest, FolderThatBecomesAFile) {
  write_file(install_ / "dir/inner", "old inner");
  write_file(staging_tree_dir(install_) / "dir", "new dir file");
  const std::vector<std::string> changed{"dir"};
  const std::vector<std::string> removed{"dir/inner"};
  const auto ops = build_apply_ops(changed, removed, InstallFolder::at(install_));
  // Undone when the last move fails: the folder and its file come back.
  CountingOps counting;
  counting.fail_at = 2;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(run_apply_ops(ops, InstallFolder::at(install_), target_, counting.ops()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(install_ / "dir/inner"), "old inner");
  ASSERT_TRUE(run_apply_ops(ops, InstallFolder::at(install_), target_));
  EXPECT_EQ(read_file(install_ / "dir"), "new dir file");
  EXPECT_EQ(read_file((install_ / backup_rel) / "dir/inner"), "old inner");
}

TEST_F(ApplyTest, AFolderOnAnotherFileSystemIsNamedBeforeAnyMove) {
  test::TmpfsMount mount(install_ / "mounted", 1 << 20);
  if (!mount.ok()) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  write_file(install_ / "mounted/x", "old x");
  write_file(staging_tree_dir(install_) / "mounted/x", "new x");
  const std::vector<std::string> changed{"a.bin", "mounted/x"};
  const auto before = snapshot(install_);
  const InstallFolder folder = InstallFolder::at(install_);
  auto result = run_apply_ops(build_apply_ops(changed, {}, folder), folder, target_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("cannot update {}: {} is on another file system",
                                        install_.string(), (install_ / "mounted").string()));
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_FALSE(fs::exists(apply_journal_path(install_)));
}

TEST(RetryTest, BusyRenameWaitsNineTimesThenGivesUp) {
  const TempDir tmp;
  const fs::path from = tmp / "src", to = tmp / "dst";
  write_file(from, "s");
  for (int errnum : {EBUSY, ETXTBSY}) {
    std::vector<std::chrono::milliseconds> sleeps;
    int attempts = 0;
    FileOps ops{[&](const fs::path&, const fs::path&) { return ++attempts, os_status(errnum); },
                system_file_ops().remove_all,
                [&](std::chrono::milliseconds d) { sleeps.push_back(d); },
                {}};
    testing::internal::CaptureStderr();
    MoveJournal journal;
    auto result = move_and_record(journal, InstallFolder::at(tmp.path()), {"src", "dst"}, ops);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("rename {} -> {}: {} (after 10 attempts)", from.string(),
                                          to.string(), os_error_text(errnum)));
    EXPECT_EQ(attempts, 10);
    EXPECT_TRUE(journal.empty());
    std::vector<long> waits;
    for (auto d : sleeps) waits.push_back(d.count());
    EXPECT_EQ(waits, (std::vector<long>{100, 150, 225, 337, 505, 757, 1135, 1702, 2553}));
    const std::string label = fmt::format("rename {} -> {}", from.string(), to.string());
    EXPECT_THAT(log, HasSubstr(label + " locked (attempt 1/10), retry in 100ms"));
    EXPECT_THAT(log, HasSubstr(label + " locked (attempt 9/10), retry in 2553ms"));
  }
}

TEST(RetryTest, OtherErrorsFailAtOnceAndBusyCanClear) {
  struct Case {
    std::vector<int> results;  // errno of each attempt, 0 for success
    bool ok;
    size_t sleeps;
  };
  const std::vector<Case> cases{
      {{EACCES}, false, 0}, {{EBUSY, EBUSY, 0}, true, 2}, {{ETXTBSY, ENOENT}, false, 1}};
  const TempDir tmp;
  for (const auto& c : cases) {
    size_t attempt = 0, sleeps = 0;
    FileOps ops{
        [&](const fs::path&, const fs::path&) { return os_status(c.results.at(attempt++)); },
        system_file_ops().remove_all,
        [&](std::chrono::milliseconds) { ++sleeps; },
        {}};
    write_file(tmp / "s", "s");
    testing::internal::CaptureStderr();
    MoveJournal journal;
    auto result = move_and_record(journal, InstallFolder::at(tmp.path()), {"s", "d"}, ops);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.has_value(), c.ok);
    EXPECT_EQ(journal.size(), c.ok ? 1u : 0u);
    EXPECT_EQ(attempt, c.results.size());
    EXPECT_EQ(sleeps, c.sleeps);
    if (c.sleeps == 0) {
      EXPECT_THAT(log, testing::Not(HasSubstr("WARN")));
    }
  }
}

TEST(RetryTest, RenameCreatesParentsAndReportsWhenItCannot) {
  const TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / "src", "x");
  write_file(root / "file", "not a folder");
  const InstallFolder folder = InstallFolder::at(root);
  MoveJournal journal;
  ASSERT_TRUE(move_and_record(journal, folder, {"src", "a/b/dst"}));
  EXPECT_EQ(read_file(root / "a/b/dst"), "x");
  auto blocked = move_and_record(journal, folder, {"a/b/dst", "file/sub/dst"});
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(),
              testing::StartsWith(fmt::format("create dir {}: ", (root / "file/sub").string())));
}

TEST(RetryTest, RemoveWithRetry) {
  const TempDir tmp;
  const fs::path& root = tmp.path();
  int attempts = 0;
  // Busy, but the folder is gone after the failed attempt: a success.
  FileOps vanishing{{},
                    [&](const fs::path& p) {
                      ++attempts;
                      fs::remove_all(p);
                      return os_status(EBUSY);
                    },
                    [](std::chrono::milliseconds) {},
                    {}};
  write_file(root / "dir/sub/f", "x");
  EXPECT_TRUE(remove_with_retry(root / "dir", vanishing));
  EXPECT_EQ(attempts, 1);
  // A path that does not exist needs no attempt.
  EXPECT_TRUE(remove_with_retry(root / "missing", vanishing));
  EXPECT_EQ(attempts, 1);
  // Busy for good.
  FileOps busy{
      {}, [](const fs::path&) { return os_status(EBUSY); }, [](std::chrono::milliseconds) {}, {}};
  write_file(root / "kept/f", "x");
  testing::internal::CaptureStderr();
  auto result = remove_with_retry(root / "kept", busy);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("remove {}: {} (after 10 attempts)",
                                        (root / "kept").string(), os_error_text(EBUSY)));
  EXPECT_TRUE(remove_with_retry(root / "kept"));
  EXPECT_FALSE(fs::exists(root / "kept"));
}

}  // namespace
}  // namespace kelvaro::test
