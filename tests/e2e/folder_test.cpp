// The install folder end to end, the real updater against signed releases on a local server:
// who may lock it, what a run that writes nothing needs of it, which folders are no
// installation, and how it is written to config.json. After each run the folder is exactly
// one build, or exactly as it was.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "engine/uninstall.h"
#include "engine/work_area.h"
#include "tests/e2e/other_users_folder.h"
#include "tests/e2e/release_fixture.h"
#include "tests/e2e/survey.h"
#include "tests/support/bind_mount.h"
#include "tests/support/hard_link.h"
#include "tests/support/lock_squatter.h"
#include "tests/support/nobody.h"

namespace kelvaro::test {
namespace {

class InstallFolder : public ReleaseFixture {
 protected:
  fs::path lock_file(const fs::path& folder) const { return work_dir(folder) / "lock"; }

  // The application's files, the work area left out, against the source of the build.
  std::string difference_from_source(const fs::path& folder) const {
    return describe_difference(survey(source()), survey(folder, {work_area_name}));
  }

  // The refusal of a home folder, or of a folder above one.
  static std::string home_refused(const fs::path& folder) {
    return fmt::format(
        "{} cannot hold a Kelvaro installation: it is the home folder or a folder above it",
        folder.string());
  }

  // Whether runs as user nobody can be made here; the reason to skip when not.
  static std::string cannot_switch_user() {
    if (::geteuid() != 0) return "needs root to run the updater as another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "needs setpriv";
    return "";
  }

  // A sandbox of user nobody's own, reachable by it.
  static void give_to_nobody(const Sandbox& owner) {
    fs::permissions(owner.root(), fs::perms(0755));
    (void)give_tree_to(owner.root(), nobody_uid, nobody_gid);
  }

  // Build 1 installed by user nobody into `owner`'s own data folder, which is returned.
  fs::path install_build_1_as_nobody(const Sandbox& owner) {
    const fs::path folder = owner.data_home() / "Kelvaro";
    write_file(folder / "kelvaro", "local binary\n");
    give_to_nobody(owner);
    make_source(1);
    publish(1, "1.0.0");
    const auto installed = run_as_nobody(owner, {"--apply"});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    return folder;
  }

  // The entries at and below `folder` that are not user nobody's and its group's, one a line.
  static std::string entries_not_nobodys(const fs::path& folder) {
    std::string out;
    const auto check = [&](const fs::path& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_uid != nobody_uid || st.st_gid != nobody_uid) {
        out += fmt::format("{} {}:{}\n", path.lexically_relative(folder).string(), st.st_uid,
                           st.st_gid);
      }
    };
    check(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
    return out;
  }

  // The removal of the installation in `folder` by a process of user nobody's; its exit code.
  static int remove_as_nobody(const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_uid, nobody_uid, nobody_uid) != 0 ||
          ::setresuid(nobody_uid, nobody_uid, nobody_uid) != 0) {
        ::_exit(2);
      }
      auto removal = RemovalFolder::open(folder);
      if (!removal || !removal->lock()) ::_exit(3);
      ::_exit(remove_install_tree(*removal) ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The sample application of `build` with a folder of plug-ins that build 1 does not have.
  void make_source_with_plugins(int build) {
    make_source(build);
    write_file(source() / "plugins/p1/lib.txt", fmt::format("plug-in of build {}\n", build));
    write_file(source() / "plugins/p1/data/table.txt", "a table\n");
  }

  // Whether runs with a password database of the test's own can be made here; the reason to
  // skip when not.
  static std::string cannot_bind_password_database() {
    if (::geteuid() != 0) return "a password database of the test's own needs root";
    if (std::system("unshare -m --propagation private sh -c 'mount --bind /etc/passwd "
                    "/etc/passwd' 2>/dev/null") != 0) {
      return "needs unshare and the right to mount";
    }
    return "";
  }

  // `--apply --target folder`, run with the password database `passwd` bound over the real
  // one, in a mount namespace of its own, by way of the programs `wrapper` when given.
  RunResult apply_with_password_database(const fs::path& passwd, const fs::path& folder,
                                         const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> args{"-m",           "--propagation",
                                  "private",      "sh",
                                  "-c",           "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
                                  passwd.string()};
    args.insert(args.end(), wrapper.begin(), wrapper.end());
    args.push_back(KELVARO_KELVARO_UPDATER_PATH);
    const auto updater = dev({"--apply", "--target", folder.string()});
    args.insert(args.end(), updater.begin(), updater.end());
    return box_.run(args, "/usr/bin/unshare");
  }

  RunResult run_as_nobody(const Sandbox& owner, const std::vector<std::string>& args) const {
    std::vector<std::string> wrapped{fmt::format("--reuid={}", nobody_uid),
                                     fmt::format("--regid={}", nobody_uid), "--clear-groups",
                                     KELVARO_KELVARO_UPDATER_PATH};
    const auto full = dev(args);
    wrapped.insert(wrapped.end(), full.begin(), full.end());
    return owner.run(wrapped, "/usr/bin/setpriv");
  }
};

// A user who may read an installation of root's (through an older lock file anyone could
// open, or one the user put there) and holds its lock cannot make root's apply wait or fail.
TEST_F(InstallFolder, AnotherUsersLockHolderNeverStopsRootsApply) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  const fs::path lock = lock_file(install());
  const struct {
    const char* name;
    uid_t owner;
    unsigned mode;
    std::string warning;
  } cases[] = {
      {"root's lock file readable by all", 0, 0644, "is held by pid {}, who may not"},
      {"a lock file of another user", nobody_uid, 0600,
       fmt::format("belongs to uid {}", nobody_uid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    write_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
    FlockHolder holder(lock.string());
    ASSERT_TRUE(holder.ok());

    const auto r = box_.run(dev({"--apply", "--force"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
    const std::string warning =
        fmt::format(" | WARN | lock file {} {}; setting it aside\n", lock.string(),
                    fmt::format(fmt::runtime(c.warning), holder.pid()));
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(difference_from_source(install()), "");
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The owner's installation, where root's updater ran too (with a umask that would leave its
// files to root alone): the lock file root made is the owner's, and the owner's update runs.
TEST_F(InstallFolder, RootsRunNeverLocksTheOwnerOut) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;

  fs::remove(lock_file(folder));
  for (const char* mode : {"--verify", "--apply"}) {
    std::vector<std::string> args{"-c", "umask 077; exec \"$0\" \"$@\"",
                                  KELVARO_KELVARO_UPDATER_PATH};
    const auto full = dev({mode, "--target", folder.string()});
    args.insert(args.end(), full.begin(), full.end());
    const auto r = box_.run(args, "/bin/sh");
    EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.err;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(lock_file(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody_uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  make_source(2);
  publish(2, "1.1.0");
  const auto updated = run_as_nobody(owner, {"--apply"});
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "updated to build 2 (1.1.0)\n");
  EXPECT_EQ(difference_from_source(folder), "");
}

// Root's apply of a build with new folders and changed files, and root's repair, in the
// owner's installation: every entry in the folder, the work area's included, is the owner's
// afterwards, and the owner alone updates, repairs and removes the installation.
TEST_F(InstallFolder, WhatRootMakesInTheOwnersFolderIsTheOwners) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;
  const auto as_root = [&](const char* mode) {
    return box_.run(dev({mode, "--target", folder.string()}));
  };

  make_source_with_plugins(2);
  publish(2, "1.1.0");
  const auto applied = as_root("--apply");
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(difference_from_source(folder), "");
  EXPECT_EQ(entries_not_nobodys(folder), "");

  // The repair makes a folder and a file again.
  fs::remove_all(folder / "plugins");
  write_file(folder / "resources/app.pak", "damaged\n");
  const auto repaired = as_root("--verify");
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(difference_from_source(folder), "");
  EXPECT_EQ(entries_not_nobodys(folder), "");

  make_source_with_plugins(3);
  publish(3, "1.2.0");
  const auto updated = run_as_nobody(owner, {"--apply", "--target", folder.string()});
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "updated to build 3 (1.2.0)\n");
  EXPECT_EQ(difference_from_source(folder), "");
  write_file(folder / "plugins/p1/lib.txt", "damaged\n");
  const auto verified = run_as_nobody(owner, {"--verify", "--target", folder.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(difference_from_source(folder), "");
  EXPECT_EQ(remove_as_nobody(folder), 0);
  EXPECT_FALSE(fs::exists(folder));
}

// The owner of the folder where root's apply makes a folder renames an older folder of root's,
// with a file of root's in it, over the one root has just made: that folder stays root's with
// all in it, and the apply goes on with it.
TEST_F(InstallFolder, AFolderSwappedInForOneRootJustMadeStaysRoots) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;
  // Left by an older run of root's.
  const fs::path older = folder / "old";
  write_file(older / "secret.txt", "root's alone\n");
  fs::permissions(older, fs::perms(0755));
  ASSERT_EQ(::chmod((older / "secret.txt").c_str(), 0600), 0);
  make_source_with_plugins(2);
  publish(2, "1.1.0");
  const auto env = box_.env();
  box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
  box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  box_.env()["KELVARO_SWAP_IN_AT_MKDIR_OF"] = (fs::canonical(folder) / "plugins").string();
  box_.env()["KELVARO_SWAP_IN_FROM"] = older.string();
  const auto applied = box_.run(dev({"--apply", "--target", folder.string()}));
  box_.env() = env;
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_FALSE(fs::exists(older));
  for (const auto& [path, mode] :
       {std::pair{folder / "plugins", 0755}, {folder / "plugins/secret.txt", 0600}}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
  }
  EXPECT_EQ(read_file(folder / "plugins/secret.txt"), "root's alone\n");
  EXPECT_EQ(read_file(folder / "plugins/p1/lib.txt"), "plug-in of build 2\n");
}

// The owner of the folder renames a folder or a file of root's, left by an older run, into the
// work area's or the lock file's place before root's apply: it stays root's with all in it, and
// the apply goes on.
class FoundInTheOwnersFolder : public InstallFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(FoundInTheOwnersFolder, AWorkAreaOrLockOfRootsStaysRoots) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  const bool work_area = GetParam();  // else the lock file
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;
  const fs::path older = folder / "old";
  const fs::path secret = work_area ? work_dir(folder) / "secret.txt" : lock_file(folder);
  if (work_area) {
    fs::rename(work_dir(folder), folder / "work-area-of-the-owner");
    write_file(older / "secret.txt", "root's alone\n");
    ASSERT_EQ(::chmod(older.c_str(), 0755), 0);
  } else {
    write_file(older, "root's alone\n");
  }
  fs::rename(older, work_area ? work_dir(folder) : lock_file(folder));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const auto applied = box_.run(dev({"--apply", "--force", "--target", folder.string()}));
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  std::vector<std::pair<fs::path, mode_t>> roots = {{secret, 0600}};
  if (work_area) roots.emplace_back(work_dir(folder), 0755);
  for (const auto& [path, mode] : roots) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  EXPECT_EQ(read_file(secret), "root's alone\n");
}

INSTANTIATE_TEST_SUITE_P(InstallFolder, FoundInTheOwnersFolder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WorkArea" : "LockFile"; });

// Root's runs with the HOME of another user, whose home has no configuration yet: the folders
// and files they make there (configuration, log, instance lock, installation) are that user's;
// a large log of the user's is moved aside and followed by a new one, both the user's; and the
// user's own runs log, lock and save their configuration in full afterwards.
TEST_F(InstallFolder, RootsRunUnderTheOwnersHomeLeavesItTheOwners) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  write_file(owner.data_home() / "Kelvaro/kelvaro", "local binary\n");
  give_to_nobody(owner);
  make_source(1);
  publish(1, "1.0.0");
  const auto installed = owner.run(dev({"--apply"}));
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_TRUE(fs::exists(owner.config_json()));
  ASSERT_TRUE(fs::exists(owner.log_path()));
  EXPECT_EQ(entries_not_nobodys(owner.home()), "");

  write_file(owner.log_path(), std::string(5'300'000, 'x') + "\n");
  ASSERT_EQ(::chown(owner.log_path().c_str(), nobody_uid, nobody_uid), 0);
  const auto checked = owner.run(dev({"--check"}));
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  const fs::path previous = owner.log_path().parent_path() / "updater.prev.log";
  EXPECT_EQ(fs::file_size(previous), 5'300'001u);
  EXPECT_LT(fs::file_size(owner.log_path()), 100'000u);
  EXPECT_EQ(entries_not_nobodys(owner.home()), "");

  fs::remove(owner.config_json());
  make_source(2);
  publish(2, "1.1.0");
  const auto updated = run_as_nobody(owner, {"--apply"});
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "updated to build 2 (1.1.0)\n");
  EXPECT_EQ(updated.err.find(" | WARN | "), std::string::npos) << updated.err;
  EXPECT_NE(read_file(owner.log_path()).find("apply complete: build 2"), std::string::npos)
      << read_file(owner.log_path());
  EXPECT_NE(read_file(owner.config_json()).find("install_dir"), std::string::npos);
  EXPECT_EQ(entries_not_nobodys(owner.home()), "");
}

// Root's apply with the HOME of another user whose configuration folder leads into a folder of
// root's or of a third user's, by a link (~/.config) or by XDG_CONFIG_HOME: nothing there is
// created, changed or removed (the configuration, the log and its rotation, the lock), one
// warning names each piece left out, and the apply installs into the user's data folder. The
// user's own link into a folder of theirs is followed: everything is written there, the user's.
TEST_F(InstallFolder, RootsRunUnderAnotherUsersHomeWritesOnlyInThatUsersFolders) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  make_source(1);
  publish(1, "1.0.0");
  const struct {
    const char* name;
    std::optional<uid_t> elsewhere;  // whose folder the configuration leads into, else the user's
    bool by_variable;
  } cases[] = {
      {"~/.config links to a folder of root's", 0, false},
      {"~/.config links to a folder of a third user's", third_uid, false},
      {"XDG_CONFIG_HOME names a folder of root's", 0, true},
      {"~/.config links to a folder of the user's own", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox owner;
    write_file(owner.data_home() / "Kelvaro/kelvaro", "local binary\n");
    const fs::path own = owner.home() / "dotfiles/config";
    fs::create_directories(own);
    give_to_nobody(owner);
    const fs::path away = box_.root() / fmt::format("away-{}", &c - cases);
    if (c.elsewhere) fill_as_users(away, *c.elsewhere);
    const fs::path base = c.by_variable ? away : owner.config_home();
    if (c.by_variable) {
      owner.env()["XDG_CONFIG_HOME"] = away.string();
    } else {
      fs::create_symlink(c.elsewhere ? away : fs::path("dotfiles/config"), base);
      ASSERT_EQ(::lchown(base.c_str(), nobody_uid, nobody_uid), 0);
    }
    const Survey before = survey_with_owners(away);

    const auto r = owner.run(dev({"--apply"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated to build 1 (1.0.0)\n");
    EXPECT_EQ(describe_difference(survey(source()),
                                  survey(owner.data_home() / "Kelvaro", {work_area_name})),
              "");
    EXPECT_EQ(entries_not_nobodys(owner.home()), "");
    const fs::path updater = base / "Kelvaro/updater";
    if (!c.elsewhere) {
      EXPECT_EQ(r.err.find(" | WARN | "), std::string::npos) << r.err;
      for (const char* rel : {"config.json", "logs/updater.log", "locks"}) {
        EXPECT_TRUE(fs::exists(own / "Kelvaro/updater" / rel)) << rel;
      }
      continue;
    }
    EXPECT_EQ(describe_difference(before, survey_with_owners(away)), "");
    // One line for each piece, naming its path and the folder's owner.
    const std::string whose = fmt::format("belongs to uid {}, not to the home's owner (uid {})",
                                          *c.elsewhere, nobody_uid);
    for (const std::string& piece :
         {fmt::format("log file {} is not written: ", (updater / "logs/updater.log").string()),
          fmt::format("instance lock file unusable (not writing {}/", (updater / "locks").string()),
          fmt::format("could not persist install_dir: not writing {}: ",
                      (updater / "config.json").string())}) {
      const auto at = r.err.find(" | WARN | " + piece);
      if (at == std::string::npos) {
        ADD_FAILURE() << "no warning: " << piece << "\n" << r.err;
        continue;
      }
      const std::string line = r.err.substr(at, r.err.find('\n', at) + 1 - at);
      EXPECT_NE(line.find(whose), std::string::npos) << line;
    }
    std::size_t warnings = 0;
    for (auto at = r.err.find(" | WARN | "); at != std::string::npos;
         at = r.err.find(" | WARN | ", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 3u) << r.err;
  }
}

// The owner of a folder where root's updater runs gives the lock file a second name, that of a
// file of root's: every mode of root's sets the lock aside and leaves that file as it was.
TEST_F(InstallFolder, ALockLinkedToAnotherFileLeavesThatFileAsItWas) {
  if (const auto why = cannot_link_as_another_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;
  // A file of root's the owner may reach but not read.
  const fs::path victim = owner.root() / "etc/secret";
  write_file(victim, "root's own\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  const fs::path lock = lock_file(folder);

  const struct {
    const char* mode;
    bool journal_left;
    std::string out;
  } cases[] = {
      {"--apply", false, "already up to date\n"},
      {"--verify", false, ""},
      {"--check", true, "up to date (build 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(lock);
    ASSERT_TRUE(link_as(nobody_uid, victim, lock));
    if (c.journal_left) {
      write_file(apply_journal_path(folder), "left over\n");
      ASSERT_EQ(::chown(apply_journal_path(folder).c_str(), nobody_uid, nobody_uid), 0);
    }
    const auto r = box_.run(dev({c.mode, "--target", folder.string()}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(fmt::format(" | WARN | lock file {} has 2 links; setting it aside\n",
                                     lock.string())),
              std::string::npos)
        << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(victim), "root's own\n");
    // The lock file root's run made in its place is the owner's.
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody_uid);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// A lock file of root's that its folder's owner may not open, as an older run of root's left
// it: while root's run holds it the owner's apply finds the folder in use, and once no one
// does, the owner's apply sets it aside and updates.
TEST_F(InstallFolder, ALockFileTheOwnerCannotOpenIsSetAsideOnceNoOneHoldsIt) {
  if (const auto why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Sandbox owner;
  const fs::path folder = install_build_1_as_nobody(owner);
  if (HasFailure()) return;
  const fs::path lock = lock_file(folder);
  fs::remove(lock);
  write_file(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  make_source(2);
  publish(2, "1.1.0");

  {
    const UniqueFd held(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const auto r = run_as_nobody(owner, {"--apply"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        fmt::format("error: install folder {} is in use by another Kelvaro updater (pid {})\n",
                    folder.string(), ::getpid())))
        << r.err;
  }
  const auto r = run_as_nobody(owner, {"--apply"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "updated to build 2 (1.1.0)\n");
  EXPECT_NE(r.err.find(fmt::format(" | WARN | lock file {} cannot be opened: Permission denied "
                                   "(os error 13); setting it aside\n",
                                   lock.string())),
            std::string::npos)
      << r.err;
  EXPECT_EQ(difference_from_source(folder), "");
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody_uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A read-only installation: the runs that find nothing to write end as they would with the
// lock, config.json is saved, no update is said to be in progress; the one that must write
// fails with the lock's error and changes nothing.
TEST_F(InstallFolder, ReadOnlyFolderStopsOnlyARunThatMustWrite) {
  make_bare_install();
  make_source(1);
  const auto build1 = publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  write_file(apply_journal_path(install()), "left over\n");
  const Survey before = survey(install());
  BindMount bind(install(), install(), /*read_only=*/true);
  if (!bind.ok()) GTEST_SKIP() << "needs root and the right to bind-mount";
  fs::remove(box_.config_json());

  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string logged;
  } cases[] = {
      {{"--apply"}, "already up to date\n", " | INFO | already up to date\n"},
      {{"--verify"},
       "",
       fmt::format(" | INFO | verify: OK, {} files match manifest build 1\n",
                   build1.manifest.files.size())},
      {{"--check"}, "up to date (build 1)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = box_.run(dev(c.args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("in progress"), std::string::npos) << r.err;
  }
  EXPECT_NE(read_file(box_.config_json()).find("\"install_dir\": \"" + install().string() + "\""),
            std::string::npos);

  make_source(2);
  publish(2, "1.1.0");
  const auto r = box_.run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(fmt::format("error: lock {}: Read-only file system (os error 30)\n",
                                          lock_file(install()).string())))
      << r.err;
  EXPECT_EQ(describe_difference(before, survey(install())), "");
}

// A damaged installation in a read-only folder: the verify that would repair it fails with
// the lock's error and never calls itself a dry run; only the dry run does.
TEST_F(InstallFolder, ReadOnlyFolderFailsARepairThatIsNoDryRun) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  write_file(install() / "locales/en.json", "damaged\n");
  const Survey before = survey(install());
  BindMount bind(install(), install(), /*read_only=*/true);
  if (!bind.ok()) GTEST_SKIP() << "needs root and the right to bind-mount";

  const auto repair = box_.run(dev({"--verify"}));
  EXPECT_EQ(repair.exit_code, 1);
  EXPECT_EQ(repair.out, "");
  EXPECT_NE(repair.err.find(" | INFO | verify: corrupt locales/en.json\n"), std::string::npos)
      << repair.err;
  EXPECT_EQ(repair.err.find("dry-run"), std::string::npos) << repair.err;
  EXPECT_TRUE(repair.err.ends_with(fmt::format(
      "error: lock {}: Read-only file system (os error 30)\n", lock_file(install()).string())))
      << repair.err;

  const auto dry = box_.run(dev({"--verify", "--dry-run"}));
  EXPECT_EQ(dry.exit_code, 12) << dry.err;
  EXPECT_NE(dry.err.find(" | INFO | verify: 1 problem(s) (dry-run, not fixing)\n"),
            std::string::npos)
      << dry.err;
  EXPECT_EQ(describe_difference(before, survey(install())), "");
}

// A folder's name is logged on one line whatever it holds: a line feed or a carriage return in
// it is escaped, so it starts no line of its own in the log file or on standard error.
TEST_F(InstallFolder, AFolderNameWithALineFeedStaysOnItsLogLine) {
  make_source(1);
  publish(1, "1.0.0");
  const std::string forged = "* * * * * root touch forged";
  const fs::path folder = box_.root() / ("Kel\n" + forged + "\rvaro\\n");
  write_file(folder / "kelvaro", "local binary\n");
  const auto r = box_.run(dev({"--check", "--target", folder.string()}));
  EXPECT_EQ(r.exit_code, 10) << r.err;
  const std::string escaped = (box_.root() / "Kel").string() + "\\n" + forged + "\\rvaro\\\\n";
  for (const std::string& log : {r.err, read_file(box_.log_path())}) {
    EXPECT_NE(log.find(" install=" + escaped + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  }
}

// A home folder holding a file named kelvaro, and a folder where only a journal was left: every
// mode refuses them with a text naming the folder, whether named by --target, config.json or
// found by discovery, and nothing in them changes.
TEST_F(InstallFolder, FoldersThatAreNoInstallationAreRefusedByEveryMode) {
  make_source(1);
  publish(1, "1.0.0");
  const fs::path home = box_.home();
  write_file(home / "kelvaro", "the application, downloaded here\n");
  write_file(home / "Documents/letter.txt", "keep me\n");
  const fs::path journal_only = install();
  write_file(apply_journal_path(journal_only), "{}\n");
  write_file(journal_only / "notes.txt", "keep me too\n");
  struct Case {
    fs::path folder;
    bool by_target;
    std::string error;
  };
  std::vector<Case> cases{
      {home, true, home_refused(home)},
      {home, false, home_refused(home)},
      {journal_only, true,
       fmt::format("--target {} is not a Kelvaro install (no kelvaro)", journal_only.string())},
      {journal_only, false,
       "Kelvaro install not found (config, registry, default paths); pass --target <dir>"},
  };
  // The home folder under a second name that no link gives away: a bind mount of it.
  const fs::path bound = box_.root() / "bound-home";
  fs::create_directories(bound);
  BindMount bind(home, bound);
  if (bind.ok()) {
    cases.push_back({bound, true, home_refused(bound)});
    cases.push_back({bound, false, home_refused(bound)});
  }
  const std::set<std::string> updater_files{fs::relative(box_.updater_dir(), home).string()};
  for (const auto& c : cases) {
    for (const auto& mode : std::vector<std::vector<std::string>>{
             {"--check"}, {"--apply"}, {"--verify"}, {"--verify", "--dry-run"}}) {
      SCOPED_TRACE(fmt::format("{} {} {}", c.folder.string(), c.by_target, mode.back()));
      // Found by discovery otherwise.
      const std::string config = fmt::format("{{\"install_dir\": \"{}\"}}", c.folder.string());
      write_file(box_.config_json(), c.folder != journal_only && !c.by_target ? config : "{}");
      const Survey before = survey(home, updater_files);
      std::vector<std::string> args = mode;
      if (c.by_target) args.insert(args.end(), {"--target", c.folder.string()});
      const auto r = box_.run(dev(args));
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.ends_with("error: " + c.error + "\n")) << r.err;
      EXPECT_EQ(describe_difference(before, survey(home, updater_files)), "");
    }
  }
  if (!bind.ok()) GTEST_SKIP() << "a bind mount of the home folder needs root and mounts";
}

// Where HOME does not name the home folder, the password database does; and root refuses
// every user's home folder and the folders above it, while a folder below one is a folder
// like any other. The runs see a password database of the test's own, in a mount namespace of
// their own.
TEST_F(InstallFolder, HomeFoldersOfThePasswordDatabaseAreRefused) {
  if (const auto why = cannot_bind_password_database(); !why.empty()) GTEST_SKIP() << why;
  make_source(1);
  publish(1, "1.0.0");
  const fs::path home = box_.home();
  const fs::path other = box_.root() / "users/someone";
  // A folder below another user's home, where a third user's home that does not exist would be.
  const fs::path below = other / "Apps/Kelvaro";
  // A home named by a link of another name, to a folder of neither its user nor root.
  const fs::path linked = box_.root() / "homes/kvc";
  const fs::path linked_to = box_.root() / "data/u4244-files";
  const fs::path passwd = box_.root() / "passwd";
  write_file(passwd, fmt::format("root:x:0:0:root:{}:/bin/sh\n"
                                 "someone:x:4242:4242::{}:/bin/sh\n"
                                 "gone:x:4243:4243::{}:/bin/sh\n"
                                 "kvc:x:4244:4244::{}:/bin/sh\n",
                                 home.string(), other.string(), (below / "gone").string(),
                                 linked.string()));
  const auto apply_with_passwd = [&](const fs::path& folder) {
    return apply_with_password_database(passwd, folder);
  };
  for (const auto& folder : {home, other}) {
    write_file(folder / "kelvaro", "the application, downloaded here\n");
    write_file(folder / "Documents/letter.txt", "keep me\n");
  }
  write_file(linked_to / "readme.txt", "the user's\n");
  for (const auto& path : {linked_to, linked_to / "readme.txt"}) {
    ASSERT_EQ(::chown(path.c_str(), 4245, 4245), 0);
  }
  fs::create_directories(linked.parent_path());
  fs::create_directory_symlink(linked_to, linked);
  const struct {
    const char* what;
    std::optional<std::string> home_var;
    fs::path target;
  } cases[] = {
      {"HOME unset", std::nullopt, home},
      {"HOME relative", "home", home},
      {"another user's home", home.string(), other},
      {"above another user's home", home.string(), other.parent_path()},
      {"a home named by a link of another name", home.string(), linked_to},
      {"above a home named by a link", home.string(), linked_to.parent_path()},
  };
  // The runs with HOME write their log there.
  const std::set<std::string> unwatched{fs::relative(box_.config_home(), box_.root()).string(),
                                        "tmp"};
  const auto env = box_.env();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box_.env() = env;
    if (!c.home_var) {
      for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) box_.env().erase(name);
    } else if (!c.home_var->starts_with('/')) {
      box_.env()["HOME"] = *c.home_var;
      box_.env().erase("XDG_CONFIG_HOME");
      box_.env().erase("XDG_DATA_HOME");
    }
    write_file(c.target / "kelvaro", "the application, downloaded here\n");
    const Survey before = survey(box_.root(), unwatched);
    const auto r = apply_with_passwd(c.target);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("error: " + home_refused(c.target) + "\n")) << r.err;
    EXPECT_EQ(describe_difference(before, survey(box_.root(), unwatched)), "");
  }
  box_.env() = env;

  // Below another user's home, root installs as anywhere else.
  write_file(below / "kelvaro", "old\n");
  const auto r = apply_with_passwd(below);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(difference_from_source(below), "");
}

// Root's start looks at no home of a large password database one by one: of a thousand users
// whose homes lie in one folder, none is looked up on the disk for a folder elsewhere, while
// the home of one of them, a bind mount of it and the folder that holds them all are still
// refused.
TEST_F(InstallFolder, RootLooksUpNoHomeOfThePasswordDatabaseOneByOne) {
  if (const auto why = cannot_bind_password_database(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  make_source(1);
  publish(1, "1.0.0");
  const fs::path homes = box_.root() / "users";
  std::string entries = fmt::format("root:x:0:0:root:{}:/bin/sh\n", box_.home().string());
  for (int i = 0; i < 1000; ++i) {
    entries += fmt::format("u{0}:x:{1}:{1}::{2}/u{0}:/bin/sh\n", i, 5000 + i, homes.string());
  }
  const fs::path passwd = box_.root() / "passwd";
  write_file(passwd, entries);
  write_file(homes / "u7/kelvaro", "the application, downloaded here\n");
  write_file(homes / "kelvaro", "the application, downloaded here\n");

  const fs::path trace = box_.root() / "trace";
  const fs::path elsewhere = box_.root() / "apps/Kelvaro";
  write_file(elsewhere / "kelvaro", "old\n");
  // The sanitizers' leak check cannot run under ptrace and fails the traced run at its exit.
  const auto env = box_.env();
  box_.env()["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto r = apply_with_password_database(
      passwd, elsewhere,
      {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file", "-o", trace.string()});
  box_.env() = env;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(difference_from_source(elsewhere), "");
  const std::string traced = read_file(trace);
  EXPECT_EQ(traced.find((homes / "u").string()), std::string::npos);

  const fs::path alias = box_.root() / "mnt/seven";
  fs::create_directories(alias);
  const BindMount bound(homes / "u7", alias);
  ASSERT_TRUE(bound.ok());
  for (const fs::path& refused : {homes / "u7", alias, homes}) {
    SCOPED_TRACE(refused.string());
    const auto refusal = apply_with_password_database(passwd, refused);
    EXPECT_EQ(refusal.exit_code, 1) << refusal.err;
    EXPECT_TRUE(refusal.err.ends_with("error: " + home_refused(refused) + "\n")) << refusal.err;
  }
}

// --target given relative to the folder the run starts in, or as a link, is saved as the
// absolute folder it names, so that a run from anywhere else finds the same installation.
TEST_F(InstallFolder, RelativeOrLinkedTargetIsSavedAsTheFolderItself) {
  make_source(1);
  publish(1, "1.0.0");
  const fs::path folder = box_.root() / "apps/Kelvaro";
  write_file(folder / "kelvaro", "local binary\n");
  std::vector<std::string> args{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                (box_.root() / "apps").string(), KELVARO_KELVARO_UPDATER_PATH};
  const auto full = dev({"--apply", "--target", "Kelvaro"});
  args.insert(args.end(), full.begin(), full.end());
  const auto r = box_.run(args, "/bin/sh");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(box_.config_json()).find("\"install_dir\": \"" + folder.string() + "\""),
            std::string::npos)
      << read_file(box_.config_json());
  EXPECT_EQ(difference_from_source(folder), "");
  // Found again from the sandbox's own folder, without --target.
  const auto check = box_.run(dev({"--check"}));
  EXPECT_EQ(check.out, "up to date (build 1)\n") << check.err;

  // A link to the folder is resolved once: the folder itself is the one worked on and saved.
  fs::create_directory_symlink(folder, box_.root() / "link");
  const auto linked =
      box_.run(dev({"--apply", "--force", "--target", (box_.root() / "link").string()}));
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_NE(linked.err.find(" install=" + folder.string() + "\n"), std::string::npos) << linked.err;
  EXPECT_NE(read_file(box_.config_json()).find("\"install_dir\": \"" + folder.string() + "\""),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(box_.root() / "link"));
  EXPECT_EQ(difference_from_source(folder), "");
}

}  // namespace
}  // namespace kelvaro::test
