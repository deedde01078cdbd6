// The install folder a run holds is the one it opened: once the folder is locked, the real
// updater names nothing inside it by its path (checked in a trace of its system calls), a
// folder renamed away with a link put in its place keeps the run, and the record cut short
// while a run reads it ends no run with a signal.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installed_record.h"
#include "engine/work_area.h"
#include "tests/e2e/release_fixture.h"
#include "tests/e2e/survey.h"

namespace kelvaro::test {
namespace {

class HeldFolder : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    install_build_1_publish_build_2();
    ASSERT_FALSE(HasFatalFailure());
    build2_ = survey(source());
  }

  // The application's files, the work area left out.
  Survey app_files(const fs::path& folder) const { return survey(folder, {work_area_name}); }
  std::uint64_t recorded_build(const fs::path& folder) const {
    const auto record = read_installed_in(folder);
    return record ? record->build : 0;
  }

  Survey build2_;
};

// The system calls of a traced run that name a path inside `folder` after the folder's lock
// file was opened, one line each. Only the string arguments of calls that take a file name are
// looked at (strace's %file class), so a log line that quotes the folder is no finding; of a
// readlink only the link asked for, not the text the kernel gives back.
std::vector<std::string> calls_inside_after_lock(const std::string& trace, const fs::path& folder) {
  const std::string inside = folder.string();
  const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> found;
  bool locked = false;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!locked) {
      locked =
          line.find("openat(") != std::string::npos && line.find("\"lock\"") != std::string::npos;
      continue;
    }
    const bool one_input = line.find(" readlink") != std::string::npos;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      const std::string path = (*it)[1];
      if (path == inside || path.starts_with(inside + "/")) {
        found.push_back(line);
        break;
      }
      if (one_input) break;
    }
  }
  if (!locked) found.push_back("(the lock file was never opened)");
  return found;
}

TEST_F(HeldFolder, NoCallNamesAPathInsideTheFolderAfterTheLock) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const auto probe = box_.run({"-qq", "-o", "/dev/null", "--", "/bin/true"}, "/usr/bin/strace");
  if (probe.exit_code != 0) GTEST_SKIP() << "ptrace is not permitted here: " << probe.err;
  // The sanitizers' leak check cannot run under ptrace and fails the traced run at its exit.
  box_.env()["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto traced = [&](const std::string& name, std::vector<std::string> args) {
    const fs::path trace = box_.root() / (name + ".trace");
    std::vector<std::string> wrapped{
        "-f",   "-qq", "-e",           "trace=%file", "-s",
        "4096", "-o",  trace.string(), "--",          KELVARO_KELVARO_UPDATER_PATH};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    const auto r = box_.run(wrapped, "/usr/bin/strace");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(trace);
  };
  const std::string apply = traced("apply", dev({"--apply"}));
  EXPECT_EQ(describe_difference(build2_, app_files(install())), "");
  EXPECT_EQ(calls_inside_after_lock(apply, install()), std::vector<std::string>{});

  // A repair: a file damaged, one missing, one the build does not have.
  write_file(install() / "resources/app.pak", "damaged\n");
  fs::remove(install() / "locales/en.json");
  write_file(install() / "extra.txt", "not in the build\n");
  const std::string repair = traced("verify", dev({"--verify"}));
  EXPECT_EQ(describe_difference(build2_, app_files(install())), "");
  EXPECT_EQ(calls_inside_after_lock(repair, install()), std::vector<std::string>{});
}

// The folder's parent belongs to someone else, who renames the folder away while the run holds
// it and puts a link to another folder in its place: the run goes on in the folder it locked,
// or fails and leaves it for the next run, and the link's target stays as it was.
TEST_F(HeldFolder, AFolderSwappedForALinkKeepsTheRunAndNothingOutsideChanges) {
  box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
  box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  const fs::path pause = box_.root() / "paused";
  box_.env()["KELVARO_PAUSE_FILE"] = pause.string();
  const fs::path moved = install().string() + ".moved";
  const fs::path target = box_.root() / "target";
  const fs::path saved = box_.root() / "saved";
  fs::copy(install(), saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const struct {
    std::string moment;
    std::string hook;
    std::string value;
  } moments[] = {
      {"right after the lock", "KELVARO_PAUSE_AFTER_FOLDER_LOCK", "1"},
      {"during the download", "KELVARO_PAUSE_AT_RENAME_TO_END", ".zst"},
      {"before the first move", "KELVARO_PAUSE_AT_MOVE_OF", "kelvaro"},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    fs::remove_all(install());  // a link left by the last moment goes itself
    fs::remove_all(moved);
    fs::copy(saved, install(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The link's target: a Kelvaro installation of its own, with a file the build replaces.
    fs::remove_all(target);
    fs::copy(saved, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write_file(target / "private.txt", "someone else's, keep me\n");
    const Survey target_before = survey(target);

    box_.env()[m.hook] = m.value;
    Child run = box_.start(dev({"--apply"}));
    wait_until([&] { return fs::exists(pause); });
    fs::rename(install(), moved);
    fs::create_directory_symlink(target, install());
    fs::remove(pause);
    const RunResult r = run.wait();
    box_.env().erase(m.hook);

    EXPECT_EQ(describe_difference(target_before, survey(target)), "");
    EXPECT_EQ(fs::read_symlink(install()), target);
    if (r.exit_code == 0) {
      EXPECT_EQ(describe_difference(build2_, app_files(moved)), "") << r.err;
      EXPECT_EQ(recorded_build(moved), 2u);
    } else {
      EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
      const auto next = box_.run(dev({"--apply", "--target", moved.string()}));
      EXPECT_EQ(next.exit_code, 0) << next.err;
      EXPECT_EQ(describe_difference(build2_, app_files(moved)), "");
    }
  }
}

// The folder's owner cuts the record short while a check has it open: the check goes on from
// the bytes it read, and no signal ends it.
TEST_F(HeldFolder, ARecordCutWhileARunHasItEndsTheRunWithNoSignal) {
  const fs::path record = installed_json_path(install());
  // The manifest comes late, after the record was opened and the feed read.
  auto delayed = parse_fault_rule("delay=2000");
  ASSERT_TRUE(delayed.has_value()) << delayed.error();
  server_->set_fault("stable/manifest-2-linux-x64.json", *delayed);
  server_->clear_requests();
  Child check = box_.start(dev({"--check"}));
  wait_until([&] { return server_->count("stable/feed-linux-x64.json") > 0; });
  ASSERT_EQ(::kill(check.pid(), SIGSTOP), 0);
  fs::resize_file(record, 0);
  ASSERT_EQ(::kill(check.pid(), SIGCONT), 0);
  const RunResult r = check.wait();
  EXPECT_LT(r.exit_code, 128) << "ended by signal " << r.exit_code - 128 << "\n" << r.err;
  EXPECT_EQ(r.exit_code, 10) << r.err;
}

}  // namespace
}  // namespace kelvaro::test
