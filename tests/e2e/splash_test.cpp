// The splash check's status lines and exit codes as the application sees them.

#include <fmt/format.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "tests/e2e/release_fixture.h"

namespace kelvaro::test {
namespace {

// Runs the updater's splash check as a separate process in the sandbox and compares what it leaves
// behind: JSON status lines on standard output, log lines or a plain error on standard error, and
// the exit code. A test first arranges the state the process will find, such as releases, the
// config file, a held lock or the environment, and then starts it. Every run is a new process, so
// a state change counts only if made before the run.
class Splash : public ReleaseFixture {
 protected:
  // Process 1 exists as long as the system runs, so the parent named here cannot vanish during a
  // check.
  RunResult splash(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--splash-check", "--parent-pid", "1", "--target",
                                     install().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.run(dev(args));
  }
};

// The steps build on one another: each later check needs the install and the releases left by the
// earlier ones.
TEST_F(Splash, StatusLineSequences) {
  make_bare_install();
  make_source(1);

  // Nothing has been applied yet, so the installed build is null rather than a number, and that is
  // no error.
  auto r = splash();
  EXPECT_EQ(r.out, "{\"event\":\"checking\"}\n{\"event\":\"no-update\",\"installed\":null}\n");
  EXPECT_EQ(r.exit_code, 0);

  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  r = splash();
  EXPECT_EQ(r.out, "{\"event\":\"checking\"}\n{\"event\":\"no-update\",\"installed\":1}\n");
  EXPECT_EQ(r.exit_code, 0);

  // Build 2 is offered; skipped_build 2 silences it.
  make_source(2);
  publish(2, "1.1.0");
  write_file(box_.config_json(), "{\"skipped_build\": 2}");
  r = splash();
  ASSERT_TRUE(
      r.out.starts_with("{\"event\":\"checking\"}\n{\"event\":\"update-available\","
                        "\"build\":2,\"version\":\"1.1.0\",\"download\":"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(",\"critical\":false}\n")) << r.out;
  // The download figure is left open between the two matches above, so the count is what rules out
  // a further line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("update build 2 silenced by skipped_build; no window"), std::string::npos);

  // skipped_build 1 does not silence build 2, and nothing silences a critical build: both
  // open the window, which fails here without a display.
  const std::string no_window = "{\"event\":\"error\",\"message\":\"create updater window: ";
  write_file(box_.config_json(), "{\"skipped_build\": 1}");
  r = splash();
  // Matched as one string across the line break, so the error must directly follow the offer.
  EXPECT_NE(r.out.find(",\"critical\":false}\n" + no_window), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(" | ERROR | splash-check probe failed: create updater window"),
            std::string::npos);
  // The search is case-sensitive: the log's "| ERROR |" passes, a plain "error: " line does not.
  EXPECT_EQ(r.err.find("error: "), std::string::npos) << r.err;

  make_source(3);
  publish(3, "1.2.0", true);
  // 5 lies above the offered build 3, where 1 lay below build 2.
  write_file(box_.config_json(), "{\"skipped_build\": 5}");
  r = splash();
  EXPECT_TRUE(
      r.out.starts_with("{\"event\":\"checking\"}\n{\"event\":\"update-available\","
                        "\"build\":3,\"version\":\"1.2.0\",\"download\":"))
      << r.out;
  EXPECT_NE(r.out.find(",\"critical\":true}\n" + no_window), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Splash, BadFeedSignatureEndsInAnErrorLine) {
  make_bare_install();
  make_source(1);
  const auto b1 = publish(1, "1.0.0");
  ASSERT_TRUE(corrupt_byte(tree(), b1.feed_path, 10).has_value());
  const auto r = splash();
  // Doubled braces are fmt's escape for a single one; only the two {} take values.
  EXPECT_EQ(r.out, fmt::format("{{\"event\":\"checking\"}}\n{{\"event\":\"error\",\"message\":\""
                               "{}: signature verification failed (untrusted or tampered)\"}}\n",
                               b1.feed_path));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Splash, HeldLockYieldsSilently) {
  make_bare_install();
  // Kept in a variable that outlives the run, so the lock is still held when the updater starts.
  auto held = box_.hold_instance_lock();
  ASSERT_TRUE(held.has_value());
  const auto r = splash();
  // Not even the "checking" line appears.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find(" | INFO | another updater instance is running; splash-check yields"),
            std::string::npos);
}

TEST_F(Splash, ParentPidIsRequiredAndNumeric) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--splash-check"}, "--parent-pid is required"},
      {{"--splash-check", "--check", "--parent-pid", "-1"}, "--parent-pid: invalid number '-1'"},
      {{"--splash-check", "--parent-pid", ""}, "--parent-pid: invalid number ''"},
  };
  for (const auto& c : cases) {
    // Bypasses splash(), which would supply a valid parent pid.
    const auto r = box_.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(fmt::format("error: {}\n", c.error))) << r.err;
  }
}

// The offered update's window on a DISPLAY that names no X server: the "error" status line,
// as for a missing display, instead of Qt's abort.
TEST_F(Splash, AnUnreachableDisplayIsTheWindowsError) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  // Local X servers keep their sockets under this path; if X4713 and X4714 exist, 4715 is taken.
  int n = 4713;
  while (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n))) ++n;
  box_.env()["DISPLAY"] = fmt::format(":{}", n);
  const auto r = splash();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find(",\"critical\":false}\n{\"event\":\"error\",\"message\":\"create "
                       "updater window: no display: cannot connect to the X server of DISPLAY " +
                       box_.env()["DISPLAY"] + ": "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  // Qt's own wording must be absent.
  EXPECT_EQ(r.err.find("could not connect to display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelvaro::test
