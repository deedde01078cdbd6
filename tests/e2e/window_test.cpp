// The window flows of the built updater under a private X server, as a user runs them.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include "tests/e2e/window_fixture.h"

namespace kelvaro::test {
namespace {

// Title-bar geometry of the window: the close button spans x 556 to 600 of the 40-pixel bar.
constexpr int close_x = 578;
constexpr int title_bar_y = 20;

FaultRule fault(const char* spec) {
  auto rule = parse_fault_rule(spec);
  EXPECT_TRUE(rule.has_value()) << spec;
  return rule.value_or(FaultRule{});
}

class Window : public WindowSession {};

TEST_F(Window, ClosedDuringAResumedDownloadExitsZeroAndTheNextStartConverges) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  make_source(2);
  publish(2, "1.1.0");
  server_->set_fault("chunks/*", fault("delay=5000"));

  auto child = box_.start(dev({"--resume-accepted", "stable"}));
  ASSERT_FALSE(find_window().empty()) << log_text();
  EXPECT_EQ(window_position(), "+340+180");
  ASSERT_TRUE(wait_log(" | INFO | resuming the accepted update after updater self-update\n"));
  ASSERT_TRUE(wait_log(" | INFO | download: 3 chunks via "));
  screenshot("resumed-download");
  click(close_x, title_bar_y);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("apply complete"), std::string::npos) << r.err;

  server_->clear_faults();
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
  EXPECT_NE(read_file(install() / "kelvaro").find("build 2"), std::string::npos);
}

// A fresh installer: a copy of the updater outside any installation, and a release whose feed
// announces updater 0.3.0, carried as a script that writes down how it was started.
class FreshInstaller : public WindowSession {
 protected:
  void SetUp() override {
    WindowSession::SetUp();
    if (IsSkipped()) return;
    make_source(1);
    write_file(source() / "kelvaro-updater",
               "#!/bin/sh\necho \"$@\" > '" + relaunched().string() + "'\n");
    fs::permissions(source() / "kelvaro-updater", fs::perms(0755));
    publish(1, "1.0.0", false, "0.3.0");
    fs::create_directories(copy().parent_path());
    fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, copy());
  }
  fs::path copy() const { return box_.root() / "download/kelvaro-updater"; }
  fs::path relaunched() const { return box_.root() / "relaunched"; }
};

TEST_F(FreshInstaller, ReplacesItselfWithTheAnnouncedUpdaterAndHandsOver) {
  const auto args = dev({});
  const auto r = box_.run(args, copy().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | gui boot: install not found → fresh install screen\n"),
            std::string::npos);
  EXPECT_NE(
      r.err.find(" | INFO | standalone self-update: 0.2.0 -> 0.3.0 (fresh install pending)\n"),
      std::string::npos);
  EXPECT_NE(r.err.find(" | INFO | standalone relaunched as new version; exiting old image\n"),
            std::string::npos);
  wait_until([&] { return fs::exists(relaunched()) && !read_file(relaunched()).empty(); });
  EXPECT_EQ(read_file(relaunched()),
            fmt::format("{} --delegated --self-updated\n", fmt::join(args, " ")));
  EXPECT_EQ(read_file(copy()).substr(0, 9), "#!/bin/sh");
  // The work folder in the temporary directory is gone.
  for (const auto& entry : fs::directory_iterator(box_.root() / "tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("kelvaro-updater-self-"));
  }
}

TEST_F(FreshInstaller, AFailedSelfUpdateShowsTheInstallPageAsIfNothingHappened) {
  server_->set_fault("chunks/*", fault("status=404"));
  auto child = box_.start(dev({}), copy().string());
  ASSERT_FALSE(find_window().empty());
  ASSERT_TRUE(wait_log("; continuing to install screen\n")) << log_text();
  EXPECT_NE(log_text().find(" | WARN | standalone self-update failed: "), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screenshot("fresh-installer-self-update-failed");
  click(close_x, title_bar_y);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_FALSE(fs::exists(relaunched()));
  // The copy is untouched and still the updater.
  EXPECT_EQ(fs::file_size(copy()), fs::file_size(KELVARO_KELVARO_UPDATER_PATH));
}

}  // namespace
}  // namespace kelvaro::test
