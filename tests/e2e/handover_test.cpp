// A copy of the updater running from outside the installation hands over to a newer
// installed one.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/sandbox.h"
#include "tests/support/nobody.h"

namespace kelvaro::test {
namespace {

class HandOver : public ::testing::Test {
 protected:
  fs::path install() const { return box_.data_home() / "Kelvaro"; }
  void make_bare_install() { write_file(install() / "kelvaro", "local binary\n"); }
  // An installed updater that answers --version with `version_script` (shell commands) and
  // records the arguments of any other start; every start leaves ran_file().
  void fake_installed_updater(const std::string& version_script) {
    make_bare_install();
    fs::remove(ran_file());
    fs::remove(delegated_file());
    const auto script = install() / "kelvaro-updater";
    write_file(script, fmt::format("#!/bin/sh\n: > '{}'\nif [ \"$1\" = --version ]; then\n{}\n"
                                   "fi\necho \"$@\" > '{}'\n",
                                   ran_file().string(), version_script, delegated_file().string()));
    fs::permissions(script, fs::perms(0755));
  }
  fs::path delegated_file() const { return box_.root() / "delegated-args"; }
  fs::path ran_file() const { return box_.root() / "ran"; }
  // Where a probe that starts a child writes its pid.
  fs::path child_file() const { return box_.root() / "child"; }
  // The run of the window flow, ended by `timeout` should it hang.
  RunResult run_window_flow() const {
    std::vector<std::string> args{"20", KELVARO_KELVARO_UPDATER_PATH};
    const auto window = window_args();
    args.insert(args.end(), window.begin(), window.end());
    return box_.run(args, "/usr/bin/timeout");
  }
  std::vector<std::string> window_args() const {
    // A development node that is never asked: the window flow stops before any fetch.
    return {"--target",           install().string(), "--base-url",
            "http://127.0.0.1:9", "--pubkey",         std::string(64, 'a')};
  }
  Sandbox box_;
};

// Whether the process `pid` ends within a few seconds: reaped here when it is this process's
// child, else no longer there.
bool ended_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST_F(HandOver, NewerInstalledUpdaterTakesTheRun) {
  fake_installed_updater("echo ' 0.3.0 '; exit 0");
  const auto r = box_.run(window_args());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(fmt::format("standalone 0.2.0 is older than installed 0.3.0; delegating "
                                   "to {}",
                                   (install() / "kelvaro-updater").string())),
            std::string::npos)
      << r.err;
  wait_until([&] { return fs::exists(delegated_file()) && fs::file_size(delegated_file()) > 0; });
  auto expected = window_args();
  expected.insert(expected.end(), {"--delegated", "--self-updated"});
  EXPECT_EQ(read_file(delegated_file()), fmt::format("{}\n", fmt::join(expected, " ")));
}

TEST_F(HandOver, InstalledUpdaterWithoutAVersionLetsTheCopyRunAsIs) {
  const std::string silent =
      "standalone: installed updater at {} did not report a version; "
      "running as is";
  struct Case {
    const char* what;
    const char* script;
    bool logged;
  };
  const Case cases[] = {
      {"prints nothing", "exit 0", true},
      {"exits 1", "echo 0.3.0; exit 1", true},
      {"sleeps past the limit", "sleep 5; echo 0.3.0; exit 0", true},
      // The exchange has one deadline, the end of the output included; whatever the probe
      // started goes with it, whichever way the probe ended.
      {"leaves a child holding its output", "sleep 60 & echo $! > '{child}'; echo 0.3.0; exit 0",
       true},
      {"exits 1 leaving a child holding its output",
       "sleep 60 & echo $! > '{child}'; echo 0.3.0; exit 1", true},
      {"answers at length", "echo 0.3.0; head -c 32768 /dev/zero | tr '\\0' x; exit 0", true},
      {"not a version", "echo 0.3; exit 0", false},
      {"the same version", "echo 0.2.0; exit 0", false},
      // The updater's output blocks, as a program's output is expected to; this one says
      // nothing when it finds O_NONBLOCK (04000) on it.
      {"the same version on a blocking output",
       "while read -r key value; do [ \"$key\" = flags: ] && flags=$value; done "
       "< /proc/$$/fdinfo/1; [ $((flags & 04000)) -eq 0 ] || exit 0; echo 0.2.0; exit 0",
       false},
  };
  // The children the probes leave come to this process, which reaps them: this machine's
  // init may never reap a killed orphan, and a zombie answers kill(pid, 0).
  ASSERT_NO_FATAL_FAILURE(adopt_orphans());
  for (const auto& c : cases) {
    fs::remove(child_file());
    fake_installed_updater(
        fmt::format(fmt::runtime(c.script), fmt::arg("child", child_file().string())));
    const auto r = run_window_flow();
    EXPECT_EQ(r.exit_code, 1) << c.what;
    // No display in the sandbox: the window flow goes on until it cannot make the window.
    EXPECT_NE(r.err.find("\nerror: create updater window: "), std::string::npos) << c.what << "\n"
                                                                                 << r.err;
    EXPECT_EQ(
        r.err.find(fmt::format(fmt::runtime(silent), (install() / "kelvaro-updater").string())) !=
            std::string::npos,
        c.logged)
        << c.what << "\n"
        << r.err;
    EXPECT_FALSE(fs::exists(delegated_file())) << c.what;
    if (std::string_view(c.script).find("{child}") != std::string_view::npos) {
      ASSERT_TRUE(fs::exists(child_file())) << c.what;
      EXPECT_TRUE(ended_soon(std::stoi(read_file(child_file())))) << c.what;
    }
  }
}

// Root never runs an updater that another user could have put in place: neither the probe nor
// the hand-over starts it.
TEST_F(HandOver, AnUpdaterAnotherUserCouldWriteNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const fs::path binary = install() / "kelvaro-updater";
  const gid_t same = static_cast<gid_t>(-1);
  const struct {
    const char* what;
    fs::path path;
    uid_t owner;
    gid_t group;
    fs::perms mode;
    std::string why;
  } cases[] = {
      {"a user's file", binary, nobody_uid, same, fs::perms(0755),
       fmt::format("the file belongs to uid {}", nobody_uid)},
      // A group that is not root's own: nobody's.
      {"a group-writable file", binary, 0, nobody_gid, fs::perms(0775),
       "the file is writable by its group or others (mode 775)"},
      {"in a user's folder", install(), nobody_uid, same, fs::perms(0755),
       fmt::format("its folder belongs to uid {}", nobody_uid)},
      {"in a folder all may write", install(), 0, same, fs::perms(0777),
       "its folder is writable by its group or others (mode 777)"},
  };
  for (const auto& c : cases) {
    fake_installed_updater("echo 0.3.0; exit 0");
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.group), 0);
    fs::permissions(c.path, c.mode);
    const auto r = run_window_flow();
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.err.find(fmt::format("standalone: installed updater at {} is not run: {}; running "
                                     "as is",
                                     binary.string(), c.why)),
              std::string::npos)
        << c.what << "\n"
        << r.err;
    EXPECT_FALSE(fs::exists(ran_file())) << c.what;
    ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
    fs::permissions(c.path, fs::perms(0755));
  }
}

// Under a umask of 002 every file is group-writable: an updater and folder whose group is
// their owner's private group (the owner's primary group, with no other member, listed or by
// its own primary group) may run; any other group that may write them may not. The runs see a
// user and group database of the test's own, in a mount namespace of their own, as root or as
// the owner of the updater.
TEST_F(HandOver, AGroupWritableUpdaterRunsOnlyInItsOwnersPrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "a user and group database of the test's own needs root";
  if (std::system("unshare -m --propagation private sh -c 'mount --bind /etc/group "
                  "/etc/group' 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs unshare and the right to mount";
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  const fs::path passwd = box_.root() / "passwd";
  const fs::path group = box_.root() / "group";
  // kva's primary group is also kvb's, though its list names no one.
  write_file(passwd,
             "root:x:0:4301:root:/root:/bin/sh\nsomeone:x:4242:4242::/nonexistent:/bin/sh\n"
             "kva:x:4244:4244::/nonexistent:/bin/sh\nkvb:x:4245:4244::/nonexistent:/bin/sh\n");
  write_file(group,
             "root:x:0:\nrootpg:x:4301:root\nshared:x:4300:root,someone\nsomeone:x:4242:\n"
             "kva:x:4244:\n");
  const fs::path binary = install() / "kelvaro-updater";
  const struct {
    const char* what;
    fs::path path;
    uid_t owner;  // who runs, and whose the updater and its folder are
    gid_t group;
    bool runs;
  } cases[] = {
      {"the file in root's private group", binary, 0, 4301, true},
      {"its folder in root's private group", install(), 0, 4301, true},
      {"the file in a group with another member", binary, 0, 4300, false},
      {"the file in another user's private group", binary, 0, 4242, false},
      {"the file in a group that is not root's primary one", binary, 0, 0, false},
      {"a user's file in the user's private group", binary, 4242, 4242, true},
      {"a user's file in the user's primary group, another's too", binary, 4244, 4244, false},
  };
  // The sandbox as the owner's: everything the runs make and read there.
  const auto give_box_to = [&](uid_t uid, gid_t gid) {
    ASSERT_EQ(give_tree_to(box_.root(), uid, gid), "");
  };
  fs::permissions(box_.root(), fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_installed_updater("echo 0.3.0; exit 0");
    if (c.owner != 0) {
      ASSERT_NO_FATAL_FAILURE(give_box_to(c.owner, c.group));
    }
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.group), 0);
    fs::permissions(c.path, fs::perms(0775));
    std::vector<std::string> args{"-m",
                                  "--propagation",
                                  "private",
                                  "sh",
                                  "-c",
                                  "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" "
                                  "/etc/group && shift && exec \"$@\"",
                                  passwd.string(),
                                  group.string(),
                                  "/usr/bin/setpriv",
                                  fmt::format("--reuid={}", c.owner),
                                  fmt::format("--regid={}", c.owner == 0 ? 0 : c.group),
                                  "--clear-groups",
                                  "/usr/bin/timeout",
                                  "20",
                                  KELVARO_KELVARO_UPDATER_PATH};
    const auto window = window_args();
    args.insert(args.end(), window.begin(), window.end());
    const auto r = box_.run(args, "/usr/bin/unshare");
    const std::string what = c.path == binary ? "the file" : "its folder";
    EXPECT_EQ(r.exit_code, c.runs ? 0 : 1) << r.err;
    EXPECT_EQ(r.err.find(fmt::format("is not run: {} is writable by its group or others (mode "
                                     "775)",
                                     what)) == std::string::npos,
              c.runs)
        << r.err;
    if (c.runs && r.exit_code == 0) {
      wait_until([&] { return fs::exists(delegated_file()); });
    } else if (!c.runs) {
      EXPECT_FALSE(fs::exists(ran_file()));
    }
    if (c.owner != 0) {
      ASSERT_NO_FATAL_FAILURE(give_box_to(0, 0));
    }
    fs::permissions(c.path, fs::perms(0755));
  }
}

TEST_F(HandOver, DelegatedCopyNeverProbes) {
  fake_installed_updater("echo 0.3.0; exit 0");
  auto args = window_args();
  args.push_back("--delegated");
  const auto r = box_.run(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("standalone"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(delegated_file()));
}

}  // namespace
}  // namespace kelvaro::test
