// Hostile cases end to end, the real updater against signed releases on a local server: a
// kill at every rename, exit signals during the apply and the download, a damaged cached chunk,
// links planted at every place, a full disk in the store and in staging, a squatted lock, a
// decompression bomb and a stalled node. After each one nothing outside the install folder has
// changed, the folder is exactly one build with its record, and the next run succeeds.

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "engine/installed_record.h"
#include "engine/work_area.h"
#include "tests/e2e/release_fixture.h"
#include "tests/e2e/survey.h"
#include "tests/support/lock_squatter.h"
#include "tests/support/tmpfs_mount.h"

namespace kelvaro::test {
namespace {

class Hostile : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    make_bare_install();
    make_source(1);
    publish(1, "1.0.0");
    const auto first = box_.run(dev({"--apply"}));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    build1_ = survey(source());
    make_source(2);
    build2_ = publish(2, "1.1.0");
    build2_files_ = survey(source());
    // What the planted links point at, outside the install folder.
    write_file(outside() / "victim", "outside, keep me\n");
    write_file(outside() / "folder/app.pak", "an outside folder's file, keep me\n");
    fs::copy(install(), saved(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  fs::path outside() const { return box_.root() / "outside"; }
  fs::path saved() const { return box_.root() / "saved-install"; }
  fs::path work() const { return work_dir(install()); }
  fs::path store() const { return chunk_store_path(install()); }

  // Back to the installed build 1.
  void reset() {
    fs::remove_all(install());
    fs::copy(saved(), install(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // The sandbox without the install folder, its saved copy and the updater's own folder
  // (config and log); the server's tree, the outside files and the temporary folder are in.
  Survey surroundings() const {
    const auto rel = [&](const fs::path& p) { return fs::relative(p, box_.root()).string(); };
    return survey(box_.root(), {rel(install()), rel(saved()), rel(box_.updater_dir())});
  }

  // The application's files, the work area left out.
  Survey app_files() const { return survey(install(), {work_area_name}); }

  // The checks after every hostile run: the surroundings as they were, exactly one build
  // with its record, and a next run that brings build 2 and verifies.
  void expect_sound(const Survey& before) {
    EXPECT_EQ(describe_difference(before, surroundings()), "");
    const Survey files = app_files();
    const auto record = read_installed_in(install());
    const bool one_build = (files == build1_ && record && record->build == 1) ||
                           (files == build2_files_ && record && record->build == 2);
    EXPECT_TRUE(one_build) << "record " << (record ? std::to_string(record->build) : "none")
                           << "\nagainst build 1:\n"
                           << describe_difference(build1_, files) << "against build 2:\n"
                           << describe_difference(build2_files_, files);
    expect_next_run_succeeds(before);
  }
  void expect_next_run_succeeds(const Survey& before) {
    const auto next = box_.run(dev({"--apply"}));
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(describe_difference(build2_files_, app_files()), "");
    const auto verified = box_.run(dev({"--verify", "--dry-run"}));
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_EQ(describe_difference(before, surroundings()), "");
  }

  // A run of the updater whose files may not grow past `bytes` (writes past it fail with
  // EFBIG: SIGXFSZ is ignored, and the ignoring survives exec).
  RunResult run_with_file_size_limit(const std::vector<std::string>& args, std::uint64_t bytes) {
    std::vector<std::string> wrapped{
        "-c", fmt::format("trap '' XFSZ; exec prlimit --fsize={} -- \"$0\" \"$@\"", bytes),
        KELVARO_KELVARO_UPDATER_PATH};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return box_.run(wrapped, "/bin/sh");
  }

  // The largest file and the largest chunk object of build 2.
  std::uint64_t largest_file() const {
    std::uint64_t n = 0;
    for (const auto& f : build2_.manifest.files) n = std::max(n, f.size);
    return n;
  }
  std::uint64_t largest_object() const {
    std::uint64_t n = 0;
    for (const auto& f : build2_.manifest.files) {
      for (const auto& c : f.chunks) n = std::max(n, c.zsize);
    }
    return n;
  }
  // A chunk of build 2 that build 1 lacks, so it is downloaded.
  std::string new_chunk() const {
    const auto manifest = read_installed_in(saved());
    std::set<std::string> old;
    for (const auto& f : manifest->files) {
      for (const auto& c : f.chunks) old.insert(c.hash);
    }
    for (const auto& f : build2_.manifest.files) {
      for (const auto& c : f.chunks) {
        if (!old.contains(c.hash)) return c.hash;
      }
    }
    return {};
  }
  // Every run of the updater from now on has the rename shim preloaded.
  void preload_rename_shim() {
    box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
    // The preloaded library comes before the sanitizers' runtime in sanitizer builds.
    box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  // How many renames the update of build 1 to build 2 makes, counted by the shim.
  int renames_of_the_update() {
    const fs::path count_file = box_.root() / "renames";
    box_.env()["KELVARO_RENAME_COUNT"] = count_file.string();
    reset();
    EXPECT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
    box_.env().erase("KELVARO_RENAME_COUNT");
    return std::stoi(read_file(count_file));
  }
  std::vector<fs::path> temporary_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(work())) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
  }

  Survey build1_, build2_files_;
  PublishedRelease build2_;
};

void link_to(const fs::path& target, const fs::path& link) {
  fs::remove_all(link);
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

TEST_F(Hostile, EveryFaultLeavesOneBuildAndNothingOutsideChanged) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    int exit_code = 0;
    std::string error = {};                        // in the hostile run's standard error
    std::optional<std::uint64_t> size_limit = {};  // of every file the run writes
    std::function<void()> heal = [] {};            // before the next run
  };
  const std::string chunk = new_chunk();
  ASSERT_FALSE(chunk.empty());
  const fs::path chunk_folder = store() / chunk.substr(0, 2);
  const fs::path chunk_file = chunk_folder / (chunk + ".zst");
  const std::string object = chunk_object_path(chunk);
  const std::string object_bytes = read_file(tree() / object);
  const std::uint64_t staging_limit = largest_object() + 4096;
  ASSERT_LT(staging_limit, largest_file());

  const std::vector<Case> cases{
      {"a link where the build has a folder",
       [&] { link_to(outside() / "folder", install() / "resources"); }},
      {"a link where the build has a file",
       [&] { link_to(outside() / "victim", install() / "locales/en.json"); }},
      {"a link at the staging folder", [&] { link_to(outside() / "folder", work() / "staging"); }},
      {"a link in the staging tree",
       [&] { link_to(outside() / "folder", staging_tree_dir(install()) / "resources"); }},
      {"a link at the backup folder",
       [&] { link_to(outside() / "folder", (install() / backup_rel)); }},
      {"a link in the chunk store", [&] { link_to(outside() / "folder", chunk_folder); }},
      {"a link at a chunk's place", [&] { link_to(outside() / "victim", chunk_file); }},
      {"a link at a chunk's temporary file",
       [&] { link_to(outside() / "victim", chunk_file.string() + ".tmp"); }},
      {"a link at a staged file's temporary file",
       [&] {
         link_to(outside() / "victim", staging_tree_dir(install()) / "resources/app.pak.tmp");
       }},
      {"a link at the record's temporary file",
       [&] { link_to(outside() / "victim", installed_json_path(install()).string() + ".tmp"); }},
      {"a link at the journal's temporary file",
       [&] { link_to(outside() / "victim", apply_journal_path(install()).string() + ".tmp"); }},
      {"a link at config.json's temporary file",
       [&] {
         fs::remove(box_.config_json());  // so that the apply writes it
         link_to(outside() / "victim", box_.config_json().string() + ".tmp");
       }},
      {"a damaged cached chunk",
       [&] {
         // An interrupted update leaves chunks in the store; one of them gets a flipped byte.
         const auto aborted = box_.run(dev({"--apply", "--test-fail-after-chunks", "1"}));
         ASSERT_EQ(aborted.exit_code, 1) << aborted.err;
         std::vector<fs::path> cached;
         for (const auto& e : fs::recursive_directory_iterator(store())) {
           if (e.path().extension() == ".zst") cached.push_back(e.path());
         }
         ASSERT_FALSE(cached.empty());
         std::string bytes = read_file(cached.front());
         bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
         write_file(cached.front(), bytes);
       },
       0, "; removing it from the store"},
      {"a full disk in the chunk store", [] {}, 1, "zst.tmp: File too large (os error 27)", 4096},
      {"a full disk in the staging tree", [] {}, 1, "app.pak.tmp: File too large (os error 27)",
       staging_limit},
      {"a decompression bomb",
       [&] { ASSERT_TRUE(replace_chunk_content(tree(), chunk, std::string(64 << 20, '\0'))); }, 1,
       "decompressed size exceeds", std::nullopt,
       [&] { write_file(tree() / object, object_bytes); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.plant();
    ASSERT_FALSE(HasFatalFailure());
    const Survey before = surroundings();
    const auto r = c.size_limit ? run_with_file_size_limit(dev({"--apply"}), *c.size_limit)
                                : box_.run(dev({"--apply"}));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(describe_difference(before, surroundings()), "");
    // A failed write leaves no partial file behind.
    EXPECT_EQ(temporary_files(), std::vector<fs::path>{});
    c.heal();
    expect_sound(surroundings());
  }
}

TEST_F(Hostile, ALinkAtTheWorkAreaIsReplacedAndNeverFollowed) {
  // The record behind the link is not read: the update runs as on a folder without one, so
  // the file only build 1 had stays until a repair removes it.
  reset();
  write_file(outside() / "work/installed.json", read_file(installed_json_path(install())));
  link_to(outside() / "work", work());
  const Survey before = surroundings();
  const auto r = box_.run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(work()));
  Survey expected = build2_files_;
  expected["old.txt"] = build1_.at("old.txt");
  EXPECT_EQ(describe_difference(expected, app_files()), "");
  EXPECT_EQ(read_installed_in(install())->build, 2u);
  const auto repaired = box_.run(dev({"--verify"}));
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  expect_next_run_succeeds(before);
}

// Killed before each rename of an update (every chunk stored, file staged, the journal,
// every move and the record), then one mode runs first and must find one build.
class KilledAtEveryRename : public Hostile,
                            public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(KilledAtEveryRename, TheFirstModeAfterwardsFindsOneBuild) {
  preload_rename_shim();
  const int renames = renames_of_the_update();
  ASSERT_GE(renames, 8);
  // The splash check opens no window for a build the user skipped.
  write_file(box_.config_json(),
             fmt::format("{{\"install_dir\": \"{}\", \"skipped_build\": 2}}", install().string()));
  for (int n = 1; n <= renames; ++n) {
    SCOPED_TRACE(fmt::format("killed before rename {} of {}", n, renames));
    reset();
    const Survey before = surroundings();
    box_.env()["KELVARO_KILL_AT_RENAME"] = std::to_string(n);
    const auto killed = box_.run(dev({"--apply"}));
    box_.env().erase("KELVARO_KILL_AT_RENAME");
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    // Before any recovery: every path both builds hold is there, so the application starts.
    for (const auto& [path, what] : build1_) {
      if (build2_files_.contains(path)) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(install() / path))) << path;
      }
    }
    const auto first = box_.run(dev(GetParam()));
    EXPECT_TRUE(first.exit_code == 0 || first.exit_code == 10) << first.err;
    EXPECT_EQ(first.err.find("error: "), std::string::npos) << first.err;
    EXPECT_FALSE(fs::exists(apply_journal_path(install())));
    expect_sound(before);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledAtEveryRename,
                         testing::Values(std::vector<std::string>{"--check"},
                                         std::vector<std::string>{"--verify", "--dry-run"},
                                         std::vector<std::string>{"--splash-check", "--parent-pid",
                                                                  "1"},
                                         std::vector<std::string>{"--apply"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                           const std::string& mode = info.param.front();
                           return mode == "--check"          ? std::string("Check")
                                  : mode == "--verify"       ? std::string("Verify")
                                  : mode == "--splash-check" ? std::string("Splash")
                                                             : std::string("Apply");
                         });

// Another updater, with a configuration of its own (another HOME, as root beside the user or
// two accounts sharing one installation), meets the folder while an apply is held between two
// of its moves: the modes that change the folder refuse and name the holder, the read-only
// ones read it as it is, and nothing they do reaches the running apply.
TEST_F(Hostile, ASecondUpdaterNeverChangesAFolderAnotherOneIsApplying) {
  const fs::path pause_file = box_.root() / "paused";
  preload_rename_shim();
  const int renames = renames_of_the_update();
  reset();
  const Survey before = surroundings();
  // The last rename writes the record; the one before it is the apply's last move.
  box_.env()["KELVARO_PAUSE_AT_RENAME"] = std::to_string(renames - 2);
  box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
  Child first = box_.start(dev({"--apply"}));
  wait_until([&] { return fs::exists(pause_file); });
  ASSERT_TRUE(fs::exists(apply_journal_path(install())));
  const Survey held = survey(install());

  Sandbox other;
  const std::string in_use =
      fmt::format("install folder {} is in use by another Kelvaro updater (pid {})",
                  install().string(), first.pid());
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  } cases[] = {
      {{"--check"}, 10, ""},
      {{"--verify", "--dry-run"}, 12, ""},
      {{"--verify"}, 3, "error: " + in_use + "\n"},
      {{"--apply"}, 3, "error: " + in_use + "\n"},
      {{"--apply", "--elevated"}, 3, "error: " + in_use + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--target", install().string()});
    const auto r = other.run(dev(args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (!c.error.empty()) {
      EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    }
    EXPECT_EQ(r.err.find("rolling back"), std::string::npos) << r.err;
    EXPECT_EQ(describe_difference(held, survey(install())), "");
  }
  fs::remove(pause_file);
  const auto finished = first.wait();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(describe_difference(build2_files_, app_files()), "");
  EXPECT_EQ(read_installed_in(install())->build, 2u);
  for (const char* name : {"LD_PRELOAD", "ASAN_OPTIONS", "KELVARO_PAUSE_AT_RENAME"}) {
    box_.env().erase(name);
  }
  expect_sound(before);
}

// Whether `signal` still waits to be taken by the process `pid` (its shared pending set).
bool signal_pending(pid_t pid, int signal) {
  const std::string status = read_file(fmt::format("/proc/{}/status", pid));
  const auto at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  const std::uint64_t pending = std::stoull(status.substr(at + 7), nullptr, 16);
  return (pending >> (signal - 1)) & 1;
}

// Whether the process `pid` has ended (a zombie waiting to be reaped, or gone).
bool ended(pid_t pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// SIGTERM, SIGINT and SIGHUP (a shutdown, Ctrl-C, a logout): sent while an apply or a repair
// is held at one of its moves, the signal waits and the job is completed first; sent during
// the download, it ends the run at once. Either way one whole build, one line and 128 + N.
TEST_F(Hostile, ExitSignalsLeaveOneWholeBuildWithTheirLineAndStatus) {
  const fs::path pause_file = box_.root() / "paused";
  preload_rename_shim();
  const int renames = renames_of_the_update();
  box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
  const struct {
    int number;
    std::string name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  const struct {
    std::string name;
    std::string mode;
    std::function<void()> arm;
    std::string outcome;
    const Survey* files;
    std::uint64_t record;
  } moments[] = {
      {"at a move of the apply", "--apply",
       [&] { box_.env()["KELVARO_PAUSE_AT_RENAME"] = std::to_string(renames - 2); },
       "the update was completed first", &build2_files_, 2},
      {"during the download", "--apply",
       [&] { server_->set_fault("chunks/*", *parse_fault_rule("delay=60000")); },
       "the install folder is unchanged", &build1_, 1},
      {"at a move of a repair", "--verify",
       [&] {
         write_file(install() / "locales/en.json", "damaged\n");
         box_.env()["KELVARO_PAUSE_AT_MOVE_OF"] = "en.json";
       },
       "the repair was completed first", &build1_, 1},
  };
  for (const auto& signal : signals) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(signal.name + " " + moment.name);
      reset();
      write_file(box_.log_path(), "");
      const Survey before = surroundings();
      moment.arm();
      const bool held = moment.name != "during the download";
      Child child = box_.start(dev({moment.mode}));
      if (held) {
        wait_until([&] { return fs::exists(pause_file) || ended(child.pid()); });
        ASSERT_EQ(::kill(child.pid(), signal.number), 0);
        wait_until(
            [&] { return !signal_pending(child.pid(), signal.number) || ended(child.pid()); });
        fs::remove(pause_file);
      } else {
        wait_until([&] {
          return read_file(box_.log_path()).find(" | INFO | download: ") != std::string::npos ||
                 ended(child.pid());
        });
        ASSERT_EQ(::kill(child.pid(), signal.number), 0);
      }
      const auto r = child.wait();
      box_.env().erase("KELVARO_PAUSE_AT_RENAME");
      box_.env().erase("KELVARO_PAUSE_AT_MOVE_OF");
      server_->clear_faults();
      EXPECT_EQ(r.exit_code, 128 + signal.number) << r.err;
      EXPECT_TRUE(r.err.ends_with(
          fmt::format(" | WARN | interrupted by {}; {}\n", signal.name, moment.outcome)))
          << r.err;
      EXPECT_EQ(describe_difference(*moment.files, app_files()), "");
      EXPECT_EQ(read_installed_in(install())->build, moment.record);
      EXPECT_FALSE(fs::exists(apply_journal_path(install())));
      expect_sound(before);
    }
  }
}

// The updater's replacement of itself, on a copy of it outside any installation.
class Replacement : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    fs::create_directories(updater().parent_path());
    fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, updater());
    write_file(replacement(), "#!/bin/sh\necho replaced\n");
    preload_rename_shim();
  }
  fs::path updater() const { return box_.root() / "bin/kelvaro-updater"; }
  fs::path replacement() const { return box_.root() / "replacement"; }
  std::vector<std::string> names_beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(updater().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(Replacement, ASignalWaitsUntilTheNewUpdaterIsInPlace) {
  const fs::path pause_file = box_.root() / "paused";
  // The replacement's rename is the first of the process.
  box_.env()["KELVARO_PAUSE_AT_RENAME"] = "1";
  box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
  Child child = box_.start({"--test-self-replace", replacement().string()}, updater().string());
  wait_until([&] { return fs::exists(pause_file) || ended(child.pid()); });
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  wait_until([&] { return !signal_pending(child.pid(), SIGTERM) || ended(child.pid()); });
  fs::remove(pause_file);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(r.err.ends_with(" | WARN | interrupted by SIGTERM; the updater was replaced first\n"))
      << r.err;
  EXPECT_EQ(read_file(updater()), read_file(replacement()));
  EXPECT_EQ(names_beside(), std::vector<std::string>{"kelvaro-updater"});
}

TEST_F(Replacement, ACopyLeftByAKillIsRemovedAtTheNextStart) {
  box_.env()["KELVARO_KILL_AT_RENAME"] = "1";
  const auto killed = box_.run({"--test-self-replace", replacement().string()}, updater().string());
  box_.env().erase("KELVARO_KILL_AT_RENAME");
  ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
  ASSERT_EQ(names_beside().size(), 2u);
  // The copy of a process that still runs may be about to be renamed in: it stays.
  const std::string running = fmt::format(".kelvaro-updater.__new__.{}", ::getpid());
  write_file(updater().parent_path() / running, "x");
  const auto next = box_.run(dev({"--check"}), updater().string());
  EXPECT_EQ(next.exit_code, 10) << next.err;
  EXPECT_NE(next.err.find(" | INFO | removed the left-over updater copy "), std::string::npos)
      << next.err;
  EXPECT_EQ(names_beside(), (std::vector<std::string>{running, "kelvaro-updater"}));
}

// A journal that is not one this updater wrote, or that it cannot obey, is set aside with a
// warning; the folder is left for a verify, and no mode stays stopped by it.
TEST_F(Hostile, AJournalThatCannotBeObeyedNeverStopsTheModesAfterIt) {
  const fs::path journal = apply_journal_path(install());
  const struct {
    std::string name;
    std::function<void()> plant;
    std::string warning;
  } cases[] = {
      {"a sparse file of 64 GiB",
       [&] {
         write_file(journal, "{}\n");
         fs::resize_file(journal, std::uint64_t{64} << 30);
       },
       "larger than 134217728 bytes; setting it aside"},
      {"a folder with a file", [&] { write_file(journal / "x", "x"); },
       "not a regular file; setting it aside"},
      {"a link to an outside file", [&] { link_to(outside() / "victim", journal); },
       "Too many levels of symbolic links (os error 40); setting it aside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.plant();
    const Survey before = surroundings();
    const auto checked = box_.run(dev({"--check"}));
    EXPECT_EQ(checked.exit_code, 10) << checked.err;
    EXPECT_NE(checked.err.find(
                  fmt::format("WARN | read apply journal {}: {}", journal.string(), c.warning)),
              std::string::npos)
        << checked.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    expect_sound(before);
  }
}

TEST_F(Hostile, AMoveBlockedAfterAKillIsDroppedAndVerifyRepairs) {
  // Killed while the application's binary was kept at its backup place, and then the user puts
  // a binary of their own in its place: the move cannot be undone, and the modes must go on.
  preload_rename_shim();
  const fs::path kept = (install() / backup_rel) / "kelvaro";
  bool found = false;
  for (int n = 1; n <= 40 && !found; ++n) {
    reset();
    box_.env()["KELVARO_KILL_AT_RENAME"] = std::to_string(n);
    const auto killed = box_.run(dev({"--apply"}));
    found = killed.exit_code == 128 + SIGKILL && fs::exists(kept) &&
            fs::equivalent(kept, install() / "kelvaro");
  }
  box_.env().erase("KELVARO_KILL_AT_RENAME");
  ASSERT_TRUE(found);
  const Survey before = surroundings();
  fs::remove(install() / "kelvaro");
  write_file(install() / "kelvaro", "the user's own\n");
  const auto checked = box_.run(dev({"--check"}));
  EXPECT_EQ(checked.exit_code, 10) << checked.err;
  EXPECT_NE(checked.err.find(fmt::format(
                "WARN | could not undo 1 move(s) of the interrupted update of {}; dropping its "
                "journal",
                install().string())),
            std::string::npos)
      << checked.err;
  EXPECT_FALSE(fs::exists(apply_journal_path(install())));
  const auto repaired = box_.run(dev({"--verify"}));
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(describe_difference(build1_, app_files()), "");
  expect_sound(before);
}

TEST_F(Hostile, AStalledNodeFailsOverAtTheLowSpeedLimit) {
  const std::string chunk = new_chunk();
  // The first request for the chunk gets its head and then one byte a second.
  server_->set_fault(chunk_object_path(chunk), *parse_fault_rule("stall times=1"));
  reset();
  const Survey before = surroundings();
  const auto r = box_.run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Operation too slow. Less than 1024 bytes/sec transferred the last 15 "
                       "seconds"),
            std::string::npos)
      << r.err;
  expect_sound(before);
}

TEST_F(Hostile, ALockSquattedByAnotherUserDoesNotStopTheUpdate) {
  // Another user binds the lock's socket name and the name with our uid after it as well.
  const std::string name = box_.instance_lock_name();
  const test::LockSquatter squatter(name, /*listen=*/true);
  const test::LockSquatter second_name(fmt::format("{}-{}", name, ::geteuid()), /*listen=*/true);
  if (!squatter.ok() || !second_name.ok()) {
    GTEST_SKIP() << "needs root to run a squatter as another user";
  }
  reset();
  const Survey before = surroundings();
  const std::vector<std::string> splash_args = {"--splash-check", "--parent-pid", "1", "--target",
                                                install().string()};
  // The splash check does not yield: it offers build 2 (and then, without a display, fails to
  // open its window).
  const auto splash = box_.run(dev(splash_args));
  EXPECT_TRUE(
      splash.out.starts_with("{\"event\":\"checking\"}\n{\"event\":\"update-available\","
                             "\"build\":2,"))
      << splash.out << splash.err;
  EXPECT_EQ(splash.err.find("splash-check yields"), std::string::npos) << splash.err;
  const std::string warning =
      fmt::format("instance lock {} is held by another user (uid {}); using the lock file {}", name,
                  test::nobody_uid, (box_.instance_lock_dir() / (name + ".lock")).string());
  for (const auto& mode : {"--apply", "--verify"}) {
    SCOPED_TRACE(mode);
    const auto r = box_.run(dev({mode}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  }
  // Our own updaters still keep each other out, through the lock file.
  {
    testing::internal::CaptureStderr();
    auto held = box_.hold_instance_lock();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held.has_value());
    for (const auto& mode : {"--apply", "--verify"}) {
      SCOPED_TRACE(mode);
      const auto r = box_.run(dev({mode}));
      EXPECT_EQ(r.exit_code, 3) << r.err;
      EXPECT_NE(r.err.find("error: another Kelvaro updater instance is already running"),
                std::string::npos)
          << r.err;
    }
    const auto yielded = box_.run(dev(splash_args));
    EXPECT_EQ(yielded.exit_code, 0);
    EXPECT_EQ(yielded.out, "");
    EXPECT_NE(yielded.err.find("another updater instance is running; splash-check yields"),
              std::string::npos)
        << yielded.err;
  }
  expect_sound(before);
}

TEST_F(Hostile, AFileSystemTooSmallForTheUpdateStopsBeforeTheDownload) {
  reset();
  const Survey installed = survey(install());
  std::uint64_t used = 0;
  for (const auto& entry : fs::recursive_directory_iterator(install())) {
    if (entry.is_regular_file()) used += entry.file_size();
  }
  test::TmpfsMount mount(install(), used + (1 << 20));
  if (!mount.ok()) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  fs::copy(saved(), install(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const Survey before = surroundings();
  const auto r = box_.run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(fmt::format("error: not enough disk space in {}: ", install().string())),
            std::string::npos)
      << r.err;
  EXPECT_EQ(survey(install()), installed);
  ASSERT_TRUE(mount.resize(64 << 20));
  expect_sound(before);
}

}  // namespace
}  // namespace kelvaro::test
