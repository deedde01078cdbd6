// The program entry: version, parse errors, mode selection, the log file and the lock.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/nobody.h"

namespace kelvaro::test {
namespace {

TEST(Entry, VersionComesBeforeEverythingElse) {
  Sandbox box;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--channel", "--version"}, {"stray", "--version"}}) {
    const auto r = box.run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0.2.0\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(box.config_home()));
}

TEST(Entry, ErrorsBeforeTheLogFileGoToStandardErrorOnly) {
  Sandbox box;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"update"}, "unexpected positional argument 'update'"},
      {{"--check", "-v"}, "unexpected positional argument '-v'"},
      {{"--channel"}, "--channel requires a value"},
      {{"--check", "\xff"}, "argument is not valid UTF-8: \xef\xbf\xbd"},
      {{"--target\xff", "x"}, "argument is not valid UTF-8: --target\xef\xbf\xbd"},
      // Control characters are written escaped, so no text can forge a line.
      {{"a\n2026-01-01T00:00:00Z | INFO | \x1b[2J"},
       "unexpected positional argument 'a\\n2026-01-01T00:00:00Z | INFO | \\x1b[2J'"},
  };
  for (const auto& c : cases) {
    const auto r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(" | ERROR | fatal: " + c.error + "\nerror: " + c.error + "\n"))
        << r.err;
  }
  EXPECT_FALSE(fs::exists(box.config_home()));
}

TEST(Entry, OnlyOneModeAllowed) {
  Sandbox box;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--check", "--apply"}, {"--apply", "--verify"}, {"--verify", "--check", "--apply"}}) {
    const auto r = box.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("error: only one of --check / --apply / --verify allowed\n"));
  }
  // The log file is open by then and holds the fatal line.
  EXPECT_NE(read_file(box.log_path())
                .find(" | ERROR | fatal: only one of --check / --apply / --verify allowed\n"),
            std::string::npos);
}

TEST(Entry, LogFileRotatesFromOneByteOverFiveMebibytes) {
  for (const std::uintmax_t size : {5'242'880u, 5'242'881u}) {
    Sandbox box;
    write_file(box.log_path(), std::string(size, 'x'));
    const auto r = box.run({"--check", "--apply"});
    ASSERT_EQ(r.exit_code, 1);
    const auto prev = box.log_path().parent_path() / "updater.prev.log";
    if (size == 5'242'880u) {
      EXPECT_FALSE(fs::exists(prev));
      EXPECT_GT(fs::file_size(box.log_path()), size);
    } else {
      EXPECT_EQ(fs::file_size(prev), size);
      EXPECT_EQ(read_file(box.log_path()).find('x'), std::string::npos);
      EXPECT_NE(read_file(box.log_path()).find("fatal: only one of"), std::string::npos);
    }
  }
}

TEST(Entry, LogFileIsCreatedWithMode0666BeforeTheUmask) {
  Sandbox box;
  box.run({"--check", "--apply"});
  const auto perms = fs::status(box.log_path()).permissions();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(perms), 0666 & ~mask);
}

// A run of root's with the user's HOME (sudo -E) finds in the log's place what the user put
// there: a link to a file of root's, a second name of one, or the file of another user. None of
// them is written; one line on standard error says why.
TEST(Entry, OnlyARegularFileOfTheRunningUserIsTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"a symbolic link", "it is a symbolic link"},
      {"a hard link", "it has 2 links"},
      {"another user's file", fmt::format("it belongs to uid {}", nobody_uid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path target = box.root() / "etc/crontab";
    write_file(target, "root's own\n");
    fs::create_directories(box.log_path().parent_path());
    if (c.why.ends_with("symbolic link")) fs::create_symlink(target, box.log_path());
    if (c.why.ends_with("links")) fs::create_hard_link(target, box.log_path());
    if (c.why.starts_with("it belongs")) {
      write_file(box.log_path(), "the user's own\n");
      ASSERT_EQ(::chown(box.log_path().c_str(), nobody_uid, nobody_uid), 0);
    }
    const std::string before = read_file(box.log_path());
    const auto r = box.run({"--check", "--apply"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(fmt::format(" | WARN | log file {} is not written: {}\n",
                                     box.log_path().string(), c.why)),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("error: only one of --check / --apply / --verify allowed\n"));
    EXPECT_EQ(read_file(target), "root's own\n");
    EXPECT_EQ(read_file(box.log_path()), before);
  }
}

TEST(Entry, UnwritableConfigDirStillRunsWithLoggingOnStandardError) {
  Sandbox box;
  write_file(box.config_home() / "Kelvaro", "a file where the folder should be");
  const auto r = box.run({"--check", "--apply"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("error: only one of --check / --apply / --verify allowed\n"));
}

TEST(Entry, HeldLockStopsEveryFlowButCheck) {
  Sandbox box;
  auto held = box.hold_instance_lock();
  ASSERT_TRUE(held.has_value());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--apply", "--channel", "stable"}, {"--verify", "--channel", "stable"}, {}}) {
    const auto r = box.run(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.ends_with(" | WARN | another Kelvaro updater instance is already running\n"
                        "error: another Kelvaro updater instance is already running\n"))
        << r.err;
  }
  // --check and --elevated take no lock: they fail later, for another reason.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--check"}, {"--apply", "--elevated"}}) {
    const auto r = box.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
  }
}

TEST(Entry, RelaunchedProcessWaitsForTheParentToLetGo) {
  Sandbox box;
  auto held = box.hold_instance_lock();
  ASSERT_TRUE(held.has_value());
  // "--delegated" counts even as an option's value: the wait looks at the raw arguments.
  auto child = box.start({"--apply", "--channel", "--delegated"});
  held.reset();
  const auto r = child.wait();
  EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
}

// The last line of a run's standard error.
std::string last_line(const std::string& text) {
  const auto end = text.ends_with('\n') ? text.size() - 1 : text.size();
  const auto start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

TEST(Entry, WindowFlowsWithoutADisplay) {
  Sandbox box;  // no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
  const std::string no_window = "create updater window: ";
  const std::string dev_node = "http://127.0.0.1:9";
  const std::string key(64, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string log;  // a line the flow must have logged, when not empty
  };
  const std::vector<Case> cases = {
      {{"--base-url", dev_node, "--pubkey", key}, no_window, ""},
      // Removal builds no trust configuration, so a lone --base-url is no error there.
      {{"--uninstall", "--base-url", dev_node}, no_window, ""},
      {{"--base-url", dev_node},
       "--base-url given without --pubkey: pass both for a dev server, or neither for production",
       ""},
      {{"--resume-accepted", "beta", "--uninstall", "--base-url", dev_node, "--pubkey", key},
       no_window,
       " | INFO | resume mode: continuing accepted update in channel beta\n"},
      {{"--resume-accepted", "beta", "--parent-pid", "+12", "--base-url", dev_node, "--pubkey",
        key},
       no_window,
       "resume mode"},
      {{"--resume-accepted", "beta", "--parent-pid", "12x", "--base-url", dev_node, "--pubkey",
        key},
       "--parent-pid: invalid number '12x'",
       ""},
  };
  for (const auto& c : cases) {
    const auto r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    if (c.error == no_window) {
      EXPECT_TRUE(last_line(r.err).starts_with("error: " + no_window)) << r.err;
    } else {
      EXPECT_TRUE(r.err.ends_with("error: " + c.error + "\n")) << r.err;
    }
    if (!c.log.empty()) {
      EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
    }
  }
}

// A display number no X server listens on, neither on its socket file nor on the abstract one.
std::string unreachable_x_display() {
  for (int n = 4713;; ++n) {
    if (!fs::exists(fmt::format("/tmp/.X11-unix/X{}", n))) return fmt::format(":{}", n);
  }
}

// A DISPLAY that names no X server (left from a session that ended): the window's creation
// fails as an error of its own, before Qt would abort the process.
TEST(Entry, WindowFlowsWithAnUnreachableDisplay) {
  Sandbox box;
  const std::string display = unreachable_x_display();
  box.env()["DISPLAY"] = display;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--base-url", "http://127.0.0.1:9", "--pubkey",
                                 std::string(64, 'a')},
        std::vector<std::string>{"--uninstall"}}) {
    const auto r = box.run(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(last_line(r.err),
              "error: create updater window: no display: cannot connect to the "
              "X server of DISPLAY " +
                  display +
                  ": no X server accepts the connection there, or it refused "
                  "this client")
        << r.err;
    EXPECT_EQ(r.err.find("could not connect to display"), std::string::npos) << r.err;
  }
}

// The window module is written into a memory file before it is loaded; a write that fails (here
// past a file-size limit, with SIGXFSZ ignored so that the write returns EFBIG) ends the flow
// with the window's creation error and no crash.
TEST(Entry, WindowModuleThatCannotBeLoaded) {
  Sandbox box;
  const auto r = box.run({"-c", "trap '' XFSZ; exec prlimit --fsize=65536 -- \"$0\" \"$@\"",
                          KELVARO_KELVARO_UPDATER_PATH, "--uninstall"},
                         "/bin/sh");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(last_line(r.err),
            "error: create updater window: load window module: write: File too large (os error "
            "27)")
      << r.err;
}

}  // namespace
}  // namespace kelvaro::test
