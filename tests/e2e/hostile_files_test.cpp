// Small files that someone else or a broken tool put in place, end to end: a pipe, a link to
// /dev/zero, a huge (sparse) file and a folder where config.json, settings.json, the target's
// .gitignore and installed.json belong. Every mode ends promptly with what an unreadable file
// of that kind means. Also a display that never answers, the configuration's warning before a
// broken trust setting ends a window flow, and a chain of folders deeper than any path.

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/apply_journal.h"
#include "engine/folder_lock.h"
#include "engine/work_area.h"
#include "tests/e2e/release_fixture.h"
#include "tests/support/deep_chain.h"
#include "tests/support/silent_x_server.h"
#include "tests/support/tmpfs_mount.h"

namespace kelvaro::test {
namespace {

enum class Kind { fifo, dev_zero_link, huge, folder };
constexpr Kind all_kinds[] = {Kind::fifo, Kind::dev_zero_link, Kind::huge, Kind::folder};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::fifo:
      return "a pipe";
    case Kind::dev_zero_link:
      return "a link to /dev/zero";
    case Kind::huge:
      return "an 8 GiB file";
    case Kind::folder:
      return "a folder";
  }
  return "";
}

// Puts a thing of that kind at `path`, in place of whatever was there.
void plant(Kind kind, const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Kind::dev_zero_link:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::huge:
      // Sparse: a reader that believed the size would want 8 GiB of memory.
      write_file(path, "");
      fs::resize_file(path, std::uint64_t{8} << 30);
      break;
    case Kind::folder:
      fs::create_directories(path / "inside");
      break;
  }
}

// What config.json's reader says of each kind; the link in the user's own folder is followed.
std::string config_reason(Kind kind) {
  return kind == Kind::huge ? "larger than 1048576 bytes" : "not a regular file";
}

std::string last_line(const std::string& text) {
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  return std::string(rest.substr(rest.rfind('\n') + 1));
}

// Nested folders far deeper than a path can name, and than the descriptors a process may hold.
constexpr int chain_levels = 30000;
// What a run may hold at most with such a chain in its folder: the walks and removals keep a
// few folders open and one path, whatever the depth.
// A sanitizer build's own memory comes on top: there only the results are checked.
#ifdef __SANITIZE_ADDRESS__
constexpr long chain_memory_bound_kib = 1L << 40;
#else
constexpr long chain_memory_bound_kib = 64 * 1024;
#endif
// The install folder for such a chain: in memory where a mount can be made, as a disk mounted
// with `discard` takes minutes to remove tens of thousands of folders; else where it is.
constexpr std::size_t chain_folder_bytes = std::size_t{256} << 20;

class HostileFiles : public ReleaseFixture {
 protected:
  // A run that a hang cannot stop the test at: after two minutes `timeout` ends the updater
  // and gives exit code 124, which no expectation below accepts.
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> bounded{"--kill-after=10", "120", KELVARO_KELVARO_UPDATER_PATH};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return box_.run(bounded, "/usr/bin/timeout");
  }

  std::string config_warning(Kind kind) const {
    return fmt::format(" | WARN | config {} unreadable ({}); using defaults\n",
                       box_.config_json().string(), config_reason(kind));
  }
};

TEST_F(HostileFiles, ConfigJsonIsTheWarningAndTheDefaults) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, box_.config_json());
    const auto r = run(dev({"--check"}));
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_TRUE(r.out.starts_with("update available: build 2 (1.1.0)")) << r.out;
    EXPECT_NE(r.err.find(config_warning(kind)), std::string::npos) << r.err;
  }
  // The apply then saves the install folder over the thing (or, for a folder, warns that it
  // could not) and goes on.
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, box_.config_json());
    const auto r = run(dev({"--apply", "--force"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
    EXPECT_NE(r.err.find(config_warning(kind)), std::string::npos) << r.err;
  }
}

// settings.json only chooses the language; whatever stands there, the splash check goes on
// silently with the environment's.
TEST_F(HostileFiles, SettingsJsonIsPassedOverSilently) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  ASSERT_EQ(run(dev({"--apply"})).exit_code, 0);
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, box_.config_home() / "Kelvaro/settings.json");
    const auto r =
        run(dev({"--splash-check", "--parent-pid", "1", "--target", install().string()}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"event\":\"checking\"}\n{\"event\":\"no-update\",\"installed\":2}\n");
    EXPECT_EQ(r.err.find(" | WARN | "), std::string::npos) << r.err;
  }
}

// A .gitignore that cannot be read marks no development tree: the apply goes on.
TEST_F(HostileFiles, GitignoreOfTheTargetMarksNoSourceTree) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, install() / ".gitignore");
    const auto r = run(dev({"--apply", "--force", "--target", install().string()}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
  }
}

// An installed.json that cannot be read is no record: the check offers the latest build as to
// an installation without one, and a verify without --build asks for one.
TEST_F(HostileFiles, InstalledJsonIsNoRecord) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, installed_json_path(install()));
    auto r = run(dev({"--check", "--json"}));
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"installed\":null,\"latest\":false,\"build\":2,")) << r.out;

    r = run(dev({"--verify"}));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(last_line(r.err),
              "error: no installed.json; pass --build <n> to verify against a manifest");
  }
}

// The journal of an interrupted apply, read before every apply: what is no journal is set aside
// with a warning, and the apply goes on.
TEST_F(HostileFiles, AJournalThatIsNoneIsSetAside) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, apply_journal_path(install()));
    const auto r = run(dev({"--apply", "--force"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
    const std::string reason = kind == Kind::huge ? "larger than 134217728 bytes"
                               : kind == Kind::dev_zero_link
                                   ? "Too many levels of symbolic links (os error 40)"
                                   : "not a regular file";
    EXPECT_NE(r.err.find(fmt::format(" | WARN | read apply journal {}: {}; setting it aside\n",
                                     apply_journal_path(install()).string(), reason)),
              std::string::npos)
        << r.err;
  }
}

// The log file is written, not read, but a pipe in its place held every mode at the open:
// whatever stands there, the run goes on with its log on standard error.
TEST_F(HostileFiles, TheLogFileNeverHoldsTheRun) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  for (const Kind kind : all_kinds) {
    SCOPED_TRACE(kind_name(kind));
    plant(kind, box_.log_path());
    const auto r = run(dev({"--check"}));
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_NE(r.err.find(" | INFO | mode=Check channel=stable"), std::string::npos) << r.err;
  }
}

// A chunk left in the store by an interrupted update, grown huge (sparse) by someone else: it
// is dropped and fetched again like any damaged chunk, without reading it.
TEST_F(HostileFiles, AHugeCachedChunkIsFetchedAgain) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  const auto aborted = run(dev({"--apply", "--test-fail-after-chunks", "1"}));
  ASSERT_EQ(aborted.exit_code, 1) << aborted.err;
  std::vector<fs::path> cached;
  for (const auto& e : fs::recursive_directory_iterator(chunk_store_path(install()))) {
    if (e.path().extension() == ".zst") cached.push_back(e.path());
  }
  ASSERT_FALSE(cached.empty());
  fs::resize_file(cached.front(), std::uint64_t{8} << 30);
  const auto r = run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
  EXPECT_NE(r.err.find(": larger than 16777216 bytes; removing it from the store"),
            std::string::npos)
      << r.err;
}

// An X server that takes the connection and never answers: the window's start and the splash
// check's window give the "no display" error once the limit has passed, and end, which lets go
// of the instance lock.
TEST_F(HostileFiles, ADisplayThatNeverAnswersIsNoDisplay) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  const SilentXServer silent;
  ASSERT_FALSE(silent.display().empty());
  box_.env()["DISPLAY"] = silent.display();
  const std::string why =
      "create updater window: no display: cannot connect to the X server of "
      "DISPLAY " +
      silent.display() + ": the server did not answer within 5 s";

  auto r = run(dev({}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(last_line(r.err), "error: " + why) << r.err;

  r = run(dev({"--splash-check", "--parent-pid", "1", "--target", install().string()}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.out.ends_with("{\"event\":\"error\",\"message\":\"" + why + "\"}\n")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_TRUE(box_.hold_instance_lock().has_value());
}

// With config.json unreadable and --base-url given without --pubkey, the window flows log the
// configuration's warning before the trust setting fails them; the headless modes check the
// trust setting first and never get to the configuration.
TEST_F(HostileFiles, WindowFlowsWarnOfTheConfigBeforeTheTrustError) {
  plant(Kind::fifo, box_.config_json());
  const std::string trust_error =
      "--base-url given without --pubkey: pass both for a dev server, or neither for production";
  const std::string warning = config_warning(Kind::fifo);
  const std::vector<std::string> half_trust{"--base-url", "http://127.0.0.1:9"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), half_trust.begin(), half_trust.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // the line in the log that ends the flow
    bool warns;
  };
  const std::vector<Case> cases = {
      {with({}), "error: " + trust_error, true},
      {with({"--resume-accepted", "stable"}), "error: " + trust_error, true},
      {with({"--splash-check", "--parent-pid", "1"}),
       " | ERROR | splash-check probe failed: " + trust_error, true},
      {with({"--check", "--channel", "stable"}), "error: " + trust_error, false},
      {with({"--apply", "--channel", "stable"}), "error: " + trust_error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::size_t failure = r.err.find(c.failure);
    ASSERT_NE(failure, std::string::npos) << r.err;
    const std::size_t warned = r.err.find(warning);
    if (c.warns) {
      EXPECT_LT(warned, failure) << r.err;
    } else {
      EXPECT_EQ(warned, std::string::npos) << r.err;
    }
  }
}

// The folder's owner made a chain of nested folders beside the installed files: root's verify
// ends with the installation's verdict, the chain's file an extra like any other (reported,
// then moved out by a repair), and in bounded memory.
TEST_F(HostileFiles, AChainOfFoldersBesideTheInstallationIsVerifiedInBoundedMemory) {
  const TmpfsMount in_memory(install(), chain_folder_bytes);
  make_bare_install();
  make_source(1);
  const auto build1 = publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  const std::string ok = fmt::format(" | INFO | verify: OK, {} files match manifest build 1\n",
                                     build1.manifest.files.size());
  const struct {
    std::vector<std::string> args;
    bool with_file;  // the chain's file is there from this case on
    int exit_code;
    std::string logged;  // "{}": the chain's file
  } cases[] = {
      {{"--verify"}, false, 0, ok},
      {{"--verify", "--dry-run"}, false, 0, ok},
      {{"--verify", "--dry-run"}, true, 12, " | INFO | verify: extra {}\n"},
      {{"--verify"}, true, 0, " | INFO | verify: removed extra {}\n"},
  };
  const DeepChain chain(install() / "deep", chain_levels);
  ASSERT_TRUE(chain.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", fmt::join(c.args, " "), c.with_file ? "with a file" : ""));
    if (c.with_file) {
      ASSERT_TRUE(chain.add_file());
    }
    const auto r = run(dev(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(fmt::format(fmt::runtime(c.logged), chain.file_rel())), std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_LT(r.peak_rss_kib, chain_memory_bound_kib);
  }
}

// The same chain where the folder's lock belongs: root's apply sets it aside like any other
// entry in the lock's place, and updates.
TEST_F(HostileFiles, AChainOfFoldersAtTheLocksNameIsSetAside) {
  const TmpfsMount in_memory(install(), chain_folder_bytes);
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  const fs::path lock = install() / work_area_name / folder_lock_name;
  fs::remove(lock);
  const DeepChain chain(lock, chain_levels, /*with_file=*/true);
  ASSERT_TRUE(chain.ok());
  const auto r = run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
  EXPECT_NE(r.err.find(fmt::format(" | WARN | lock file {} is no regular file; setting it aside\n",
                                   lock.string())),
            std::string::npos)
      << r.err.substr(0, 2000);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  EXPECT_LT(r.peak_rss_kib, chain_memory_bound_kib);
}

}  // namespace
}  // namespace kelvaro::test
