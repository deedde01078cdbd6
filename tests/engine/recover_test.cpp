// An apply interrupted at any point is finished when its journal records every move done, and
// rolled back otherwise; either way the folder is one build with its record, and the folder
// counts as an installation until then.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <set>

#include "base/no_follow.h"
#include "engine/apply.h"
#include "engine/apply_journal.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/work_area.h"
#include "format/json_writer.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

using testing::HasSubstr;

class RecoverTest : public testing::Test {
 protected:
  // Build 1: kelvaro, lib/b.so, gone.txt; build 2 replaces kelvaro and lib/b.so, adds
  // lib/new.dat and drops gone.txt: Remove, Replace, Replace, Add, six moves.
  void SetUp() override {
    install_tree(install_, old_files_, old_build_);
    write_tree(staging_tree_dir(install_), new_files_);
    fs::remove(staging_tree_dir(install_) / "same");
  }
  std::vector<ApplyOp> operations() const {
    const std::vector<std::string> changed{"kelvaro", "lib/b.so", "lib/new.dat"};
    const std::vector<std::string> removed{"gone.txt"};
    return build_apply_ops(changed, removed, InstallFolder::at(install_));
  }
  // The apply in a child process that ends, like a kill, before its `stop_at`-th rename
  // (0: after the apply, before finalisation).
  void interrupted_apply(int stop_at) {
    const auto ops = operations();
    const pid_t pid = fork();
    if (pid == 0) {
      int renames = 0;
      FileOps file_ops = system_file_ops();
      file_ops.rename_fault = [&](const fs::path&, const fs::path&) {
        if (++renames == stop_at) _exit(0);
        return OsStatus{};
      };
      _exit(run_apply_ops(ops, InstallFolder::at(install_), new_build_, file_ops) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(apply_journal_path(install_)));
  }
  Status recover() {
    testing::internal::CaptureStderr();
    auto result = lock_and_recover(install_);
    log_ = testing::internal::GetCapturedStderr();
    return result;
  }
  void expect_build(const Tree& files, const Manifest& record) {
    EXPECT_EQ(snapshot(install_), files);
    EXPECT_EQ(read_installed_in(install_), record);
    EXPECT_FALSE(fs::exists(apply_journal_path(install_)));
  }

  TempDir tmp_;
  fs::path install_ = tmp_.path() / "install";
  const Tree old_files_{
      {"kelvaro", "old app"}, {"lib/b.so", "old b"}, {"gone.txt", "g"}, {"same", "s"}};
  const Tree new_files_{
      {"kelvaro", "new app"}, {"lib/b.so", "new b"}, {"lib/new.dat", "n"}, {"same", "s"}};
  const Manifest old_build_ = publish_build(tmp_.path() / "service", 1, old_files_);
  const Manifest new_build_ = publish_build(tmp_.path() / "service", 2, new_files_);
  std::string log_;
};

TEST_F(RecoverTest, StoppedBeforeAnyMoveIsDoneIsRolledBack) {
  for (int stop_at = 1; stop_at <= 6; ++stop_at) {
    SCOPED_TRACE(stop_at);
    fs::remove_all(install_);
    SetUp();
    interrupted_apply(stop_at);
    // Even between the two moves of a replacement, every path of both builds is there.
    for (const auto& [path, content] : old_files_) {
      if (new_files_.contains(path)) {
        EXPECT_TRUE(fs::exists(install_ / path)) << path;
      }
    }
    ASSERT_TRUE(recover()) << log_;
    EXPECT_THAT(log_, HasSubstr(fmt::format(
                          "rolling back the interrupted update to build 2 ({} of 6 move(s) begun)",
                          stop_at)));
    expect_build(old_files_, old_build_);
    // The new versions are back in the staging tree, so the next run finds them there.
    EXPECT_EQ(read_file(staging_tree_dir(install_) / "kelvaro"), "new app");
  }
}

// A run that only reads recovers the folder only while no one holds its lock, and a run that
// holds it has recovered it already.
TEST_F(RecoverTest, AReaderLeavesAHeldFolderAloneAndRecoversAFreeOne) {
  interrupted_apply(0);
  {
    InstallFolder holder = InstallFolder::at(install_);
    auto held = holder.lock();
    ASSERT_TRUE(held.has_value()) << held.error().text;
    testing::internal::CaptureStderr();
    ASSERT_TRUE([&] {
      InstallFolder reader = InstallFolder::at(install_);
      return recover_if_unlocked(reader);
    }());
    log_ = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log_, HasSubstr(fmt::format("an update is in progress in {}", install_.string())));
    EXPECT_TRUE(fs::exists(apply_journal_path(install_)));
    EXPECT_EQ(read_installed_in(install_), old_build_);
  }
  testing::internal::CaptureStderr();
  InstallFolder folder = InstallFolder::at(install_);
  ASSERT_TRUE(recover_if_unlocked(folder));
  log_ = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log_, HasSubstr("finishing the interrupted update to build 2"));
  expect_build(new_files_, new_build_);
  // The reader let the lock go again.
  EXPECT_FALSE(folder.locked());
  EXPECT_TRUE(InstallFolder::at(install_).lock().has_value());
}

TEST_F(RecoverTest, EveryMoveDoneIsFinished) {
  interrupted_apply(0);
  ASSERT_TRUE(recover()) << log_;
  EXPECT_THAT(log_, HasSubstr("finishing the interrupted update to build 2"));
  expect_build(new_files_, new_build_);
  EXPECT_FALSE(fs::exists((install_ / backup_rel)));
  // Nothing more to do the second time.
  ASSERT_TRUE(recover());
  EXPECT_EQ(log_, "");
}

// A folder where the record goes would fail the finishing of this update and of every later
// one: it goes, without following what is in it.
TEST_F(RecoverTest, AFolderInTheRecordsPlaceIsReplacedByTheRecord) {
  interrupted_apply(0);
  const fs::path record = installed_json_path(install_);
  fs::remove(record);
  write_file(record / "inside.txt", "x");
  fs::create_directory_symlink(tmp_.path() / "service", record / "elsewhere");
  ASSERT_TRUE(recover()) << log_;
  expect_build(new_files_, new_build_);
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "service"));
  EXPECT_FALSE(fs::is_empty(tmp_.path() / "service"));
}

TEST_F(RecoverTest, ACompletionLineCutShortCountsAsNotWritten) {
  interrupted_apply(0);
  const fs::path journal = apply_journal_path(install_);
  const std::string text = read_file(journal);
  ASSERT_TRUE(text.ends_with("\"complete\"\n"));
  write_file(journal, text.substr(0, text.size() - 5));
  ASSERT_TRUE(recover()) << log_;
  expect_build(old_files_, old_build_);
}

TEST_F(RecoverTest, AJournalThatIsNoneIsRemovedAndNothingMoves) {
  write_file(tmp_.path() / "outside/victim", "outside");
  const std::string manifest = *write_json_compact(to_json_value(new_build_));
  const std::string outside = "../" + tmp_.path().filename().string() + "/outside/victim";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"garbage\n", "read apply journal"},
      {manifest + "\n[\"kelvaro\",\"" + outside + "\"]\n", "move outside the install folder"},
      {manifest + "\n[\"/etc/passwd\",\"kelvaro\"]\n", "move outside the install folder"},
      {manifest + "\n[\"kelvaro\"]\n", "read apply journal"},
      {manifest + "\n\"complete\"\n[\"kelvaro\",\"x\"]\n", "read apply journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(apply_journal_path(install_), c.text);
    ASSERT_TRUE(recover());
    EXPECT_THAT(log_, HasSubstr(c.error));
    expect_build(old_files_, old_build_);
    EXPECT_EQ(read_file(tmp_.path() / "outside/victim"), "outside");
  }
}

TEST_F(RecoverTest, ARollbackThatIsInterruptedItselfGoesOnWhereItStopped) {
  // Four moves done, the fifth begun: the rollback undoes four, the last by dropping the
  // backup's link and the others by renames, and is stopped before each rename.
  for (int stop_at = 1; stop_at <= 3; ++stop_at) {
    SCOPED_TRACE(stop_at);
    fs::remove_all(install_);
    SetUp();
    interrupted_apply(5);
    const pid_t pid = fork();
    if (pid == 0) {
      const InstallFolder install = InstallFolder::at(install_);
      auto journal = read_apply_journal(install);
      auto writer = JournalWriter::open(install);
      int renames = 0;
      FileOps ops = system_file_ops();
      ops.rename_fault = [&](const fs::path&, const fs::path&) {
        if (++renames == stop_at) _exit(0);
        return OsStatus{};
      };
      rollback_moves(**journal, install, &*writer, ops);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(recover()) << log_;
    expect_build(old_files_, old_build_);
  }
}

TEST_F(RecoverTest, AMoveBlockedByAnEntryInTheWayDropsTheJournal) {
  interrupted_apply(5);  // kelvaro replaced, lib/b.so kept at its backup place
  // Someone puts a folder in lib/b.so's place: its backup cannot come back. Kept, the journal
  // would stop every run from now on; dropped, the folder waits for a verify to repair it.
  fs::remove(install_ / "lib/b.so");
  write_file(install_ / "lib/b.so/blocker", "x");
  ASSERT_TRUE(recover()) << log_;
  EXPECT_THAT(log_, HasSubstr(fmt::format("{} is in the way", (install_ / "lib/b.so").string())));
  EXPECT_THAT(log_, HasSubstr(fmt::format(
                        "WARN | could not undo 1 move(s) of the interrupted update of {}; "
                        "dropping its journal",
                        install_.string())));
  EXPECT_FALSE(fs::exists(apply_journal_path(install_)));
  EXPECT_EQ(read_file(install_ / "lib/b.so/blocker"), "x");
  EXPECT_EQ(read_file(install_ / "kelvaro"), "old app");
  EXPECT_EQ(read_installed_in(install_), old_build_);
  ASSERT_TRUE(recover());
  EXPECT_EQ(log_, "");
}

TEST_F(RecoverTest, AJournalInAnyOtherFormIsSetAsideWithoutFollowingIt) {
  write_file(tmp_.path() / "outside/victim", "outside");
  write_file(tmp_.path() / "outside/folder/file", "outside");
  const fs::path journal = apply_journal_path(install_);
  const std::string manifest = *write_json_compact(to_json_value(new_build_));
  const struct {
    std::string name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"an empty folder", [&] { fs::create_directory(journal); }, "not a regular file"},
      {"a folder with files", [&] { write_file(journal / "inner/file", manifest + "\n"); },
       "not a regular file"},
      {"a link to a journal",
       [&] {
         write_file(tmp_.path() / "outside/journal", manifest + "\n");
         fs::create_symlink(tmp_.path() / "outside/journal", journal);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"a link to a folder",
       [&] { fs::create_directory_symlink(tmp_.path() / "outside/folder", journal); },
       "Too many levels of symbolic links (os error 40)"},
      {"a sparse file of 64 GiB",
       [&] {
         write_file(journal, manifest + "\n");
         fs::resize_file(journal, std::uint64_t{64} << 30);
       },
       fmt::format("larger than {} bytes", apply_journal_limit)},
      {"a move with a name longer than the system allows",
       [&] {
         write_file(journal, manifest + "\n[\"kelvaro\",\"" + std::string(256, 'n') + "\"]\n0\n");
       },
       "move outside the install folder on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_);
    SetUp();
    c.plant();
    ASSERT_TRUE(recover()) << log_;
    EXPECT_THAT(log_, HasSubstr(fmt::format("WARN | read apply journal {}: {}; setting it aside",
                                            journal.string(), c.error)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    expect_build(old_files_, old_build_);
    EXPECT_EQ(read_file(tmp_.path() / "outside/victim"), "outside");
    EXPECT_EQ(read_file(tmp_.path() / "outside/folder/file"), "outside");
    // The next apply writes its journal where this one stood.
    ASSERT_TRUE(run_apply_ops(operations(), InstallFolder::at(install_), new_build_));
  }
}

TEST(JournalParser, ReadsTheSameInAnyPieces) {
  TempDir tmp;
  const Manifest build = publish_build(tmp.path() / "service", 3, {{"a", "a"}, {"b/c", "c"}});
  const std::string text =
      *write_json_compact(to_json_value(build)) +
      "\n[\"a\",\".kelva-update/backup/a\"]\n[\"b/c\",\"a\"]\n0\n1\n{\"undone\":0}\n1";
  auto whole = parse_apply_journal(text);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->moves.size(), 2u);
  EXPECT_EQ(whole->started, 2u);
  EXPECT_EQ(whole->undone, std::set<std::size_t>{0});
  for (std::size_t piece : {1u, 7u, 64u}) {
    JournalParser parser;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, piece)));
    }
    EXPECT_EQ(parser.finish(), whole) << piece;
  }
}

}  // namespace
}  // namespace kelvaro::test
