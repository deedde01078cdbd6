// The window flows of the built updater under a private X server, as a user runs them.

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>

#include "base/unique_fd.h"
#include "engine/installed_record.h"
#include "engine/work_area.h"
#include "tests/e2e/survey.h"
#include "tests/e2e/window_fixture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/immutable_file.h"
#include "tests/support/tmpfs_mount.h"

namespace kelvaro::test {
namespace {

// Title-bar geometry of the window: the close button spans x 556 to 600 of the 40-pixel bar.
constexpr int close_x = 578;
constexpr int title_bar_y = 20;
constexpr int menu_x = 489;      // the menu button, 473 to 505
constexpr int language_x = 450;  // the language switch, 434 to 466

FaultRule fault(const char* rule_text) {
  auto rule = parse_fault_rule(rule_text);
  EXPECT_TRUE(rule.has_value()) << rule_text;
  return rule.value_or(FaultRule{});
}

// What a control shows at its probe point once its page is drawn and it takes input: its
// plain colour, and the one it fades to under the pointer. Dimmed while a job runs, it shows
// neither.
struct Look {
  QRgb plain;
  QRgb hovered;
};
constexpr QRgb page_background = 0x1c1c20;
constexpr Look accent_button{0x3b82f6, 0x2f74e0};
constexpr Look secondary_button{0x2a2a31, 0x29292d};  // under the pointer, a wash on the page
constexpr Look danger_button{0xe5484d, 0xc93b40};

// The pages' controls, at the centres where the pages place them with the window's fonts
// (logical pixels of the 600 x 440 window), probed `probe_dy` below the centre: on a button,
// its body above the caption.
struct Point {
  int x;
  int y;
  Look look;
  int probe_dy = -13;
};
constexpr Point install_button{541, 292, accent_button};    // under the options, flush right
constexpr Point skip_button{460, 407, secondary_button};    // the update page's bottom row
constexpr Point done_close{375, 399, secondary_button};     // right of "Launch Kelvaro"
constexpr Point error_close{340, 399, secondary_button};    // right of "Retry"
constexpr Point update_button{539, 407, accent_button};     // flush right in the bottom row
constexpr Point verify_button{300, 399, secondary_button};  // the up-to-date page's middle
// A dialog's backdrop, outside any card: the page dimmed.
constexpr Point backdrop{12, 428, {0x0a0a0c, 0x0a0a0c}, 0};
// The empty middle of the title bar, drawn with the window's first frame.
constexpr Point title_bar{300, 20, {0x26262c, 0x26262c}, 0};
// The menu's action row, at the centres of its buttons in English.
constexpr Point menu_verify{141, 342, secondary_button};
constexpr Point menu_remove{287, 342, secondary_button};
constexpr Point menu_close{486, 342, accent_button};
// The language popup's first row (Russian), under the language switch, probed beside its
// caption.
constexpr Point russian_row{391, 61, {0x26262c, 0x333338}, -10};
// The uninstall page of an installation at a path short enough for the subtitle to take one
// line whatever the temporary folder is (short_install_parent).
constexpr Point data_box{31, 132, {0x2a2a31, 0x2a2a31}, 0};  // the box for the user's data, empty
// "Remove Kelvaro", below the warning the box shows, probed below its caption: before the
// warning shows, the button stands higher.
constexpr Point remove_button{504, 217, danger_button, 12};
// The same with the box clear.
constexpr Point remove_button_alone{504, 192, danger_button};

// A session whose tests click the pages' controls.
class PageSession : public WindowSession {
 protected:
  // Waits until the window shows the control drawn and taking input; false after some time.
  bool shows(Point p) { return wait_colour(p.x, p.y + p.probe_dy, {p.look.plain, p.look.hovered}); }
  // Waits until the control is no longer drawn, the page background showing in its place,
  // so that a picture shows the page that followed.
  bool gone(Point p) { return wait_colour(p.x, p.y + p.probe_dy, {page_background}); }
  // A click on the control once it takes input.
  void click_at(Point p) {
    ASSERT_TRUE(shows(p));
    click(p.x, p.y);
  }
};

class Window : public WindowSession {};

TEST_F(Window, ClosedDuringAResumedDownloadExitsZeroAndTheNextStartConverges) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_publish_build_2());
  server_->set_fault("chunks/*", fault("delay=5000"));

  auto child = box_.start(dev({"--resume-accepted", "stable"}));
  ASSERT_FALSE(find_window(child).empty());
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

// Closed while the apply of many files is held at one of its moves: the window goes at once,
// and the process ends (exit 0) only once the apply and its record are done, the new build
// whole. A close at any other moment ends it at once, as above.
TEST_F(Window, ClosedDuringTheApplyOfManyFilesWaitsForItAndLeavesTheNewBuildWhole) {
  const auto many_files = [&](int build) {
    for (int i = 0; i < 500; ++i) {
      write_file(source() / fmt::format("data/file-{:04}", i), fmt::format("{} of {}\n", i, build));
    }
  };
  make_bare_install();
  make_source(1);
  many_files(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  make_source(2);
  many_files(2);
  publish(2, "1.1.0");

  const fs::path pause_file = box_.root() / "paused";
  box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
  box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  box_.env()["KELVARO_PAUSE_AT_MOVE_OF"] = "file-0250";
  box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
  auto child = box_.start(dev({"--resume-accepted", "stable"}));
  ASSERT_FALSE(find_window(child).empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(pause_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(pause_file)) << log_text();
  ASSERT_TRUE(fs::exists(apply_journal_path(install())));
  screenshot("closed-during-apply");
  click(close_x, title_bar_y);
  EXPECT_TRUE(wait_window_gone());
  ASSERT_TRUE(wait_log(" | INFO | waiting for the install folder's step to end before exiting\n"))
      << log_text();
  fs::remove(pause_file);
  const auto r = child.wait();
  for (const char* name :
       {"LD_PRELOAD", "ASAN_OPTIONS", "KELVARO_PAUSE_AT_MOVE_OF", "KELVARO_PAUSE_FILE"}) {
    box_.env().erase(name);
  }
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | apply complete: build 2\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(apply_journal_path(install())));
  EXPECT_EQ(read_installed_in(install())->build, 2u);
  for (const auto& entry : fs::recursive_directory_iterator(source())) {
    if (!entry.is_regular_file()) continue;
    const auto rel = fs::relative(entry.path(), source());
    EXPECT_EQ(read_file(install() / rel), read_file(entry.path())) << rel;
  }
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
}

// A fresh installer: a copy of the updater outside any installation, and a release whose feed
// announces updater 0.3.0, carried as a script that writes down how it was started.
class FreshInstaller : public PageSession {
 protected:
  void SetUp() override {
    PageSession::SetUp();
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
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log("; continuing to install screen\n")) << log_text();
  EXPECT_NE(log_text().find(" | WARN | standalone self-update failed: "), std::string::npos);
  ASSERT_TRUE(shows(install_button));
  screenshot("fresh-installer-self-update-failed");
  click(close_x, title_bar_y);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_FALSE(fs::exists(relaunched()));
  // The copy is untouched and still the updater.
  EXPECT_EQ(fs::file_size(copy()), fs::file_size(KELVARO_KELVARO_UPDATER_PATH));
}

class WindowFlows : public PageSession {
 protected:
  fs::path menu_entry() const { return box_.data_home() / "applications/kelvaro.desktop"; }
  fs::path desktop_shortcut() const { return box_.home() / "Desktop/kelvaro.desktop"; }
  fs::path icon() const { return box_.data_home() / "icons/hicolor/128x128/apps/kelvaro.png"; }

  // Build 1 installed with this very updater in it, and build 2, which carries this updater
  // again, announcing updater 0.3.0: accepting build 2 from the installed updater replaces it
  // first, and the relaunched copy (marked --self-updated) goes on with the update.
  void install_build_1_offer_build_2_with_a_newer_updater() {
    make_bare_install();
    make_source(1);
    fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, source() / "kelvaro-updater");
    publish(1, "1.0.0");
    ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
    make_source(2);
    fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, source() / "kelvaro-updater");
    publish(2, "1.1.0", false, "0.3.0");
  }

  // Build 1 installed at `folder`, named by --target.
  void install_build_1_at(const fs::path& folder) {
    write_file(folder / "kelvaro", "local binary\n");
    make_source(1);
    publish(1, "1.0.0");
    ASSERT_EQ(box_.run(dev({"--apply", "--target", folder.string()})).exit_code, 0);
  }

  // On the uninstall page of the window that `child` brings up: ticks the data box and removes.
  void remove_with_the_data_box(Child& child, const std::string& screenshot_prefix = {}) {
    ASSERT_FALSE(find_window(child).empty());
    ASSERT_TRUE(shows(data_box));
    if (!screenshot_prefix.empty()) screenshot(screenshot_prefix);
    click_at(data_box);
    ASSERT_TRUE(shows(remove_button));
    if (!screenshot_prefix.empty()) screenshot(screenshot_prefix + "-with-data");
    click_at(remove_button);
  }

  // The updater started with `args`, held just before its first unlink of an entry named
  // `name` once it gets there: `pause_file` then exists.
  Child start_held_at_unlink_of(const char* name, const fs::path& pause_file,
                                const std::vector<std::string>& args) {
    box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
    box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    box_.env()["KELVARO_PAUSE_AT_UNLINK_OF"] = name;
    box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
    auto child = box_.start_with_output_files(args);
    for (const char* variable :
         {"LD_PRELOAD", "ASAN_OPTIONS", "KELVARO_PAUSE_AT_UNLINK_OF", "KELVARO_PAUSE_FILE"}) {
      box_.env().erase(variable);
    }
    return child;
  }

  // Removes the installation at `folder` through the window, the data box ticked: the run
  // ends well, keeps what `kept` names alone, and takes the application and the work area. The
  // log file lies in the data that goes: standard error is read instead.
  void remove_keeping(const fs::path& folder, const std::string& kept) {
    std::string err;
    ASSERT_NO_FATAL_FAILURE(remove_keeping_some(folder, err));
    EXPECT_NE(err.find(" | WARN | uninstall: kept " + folder.string() +
                       " with what Kelvaro did not install: " + kept + "\n"),
              std::string::npos)
        << err;
  }

  // The same, giving what the run wrote to standard error.
  void remove_keeping_some(const fs::path& folder, std::string& err) {
    auto child = box_.start_with_output_files(dev({"--uninstall", "--target", folder.string()}));
    ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
    const auto r = child.wait();
    err = r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(folder / "kelvaro"));
    EXPECT_FALSE(fs::exists(folder / ".kelva-update"));
  }

  // Build 1 published and the window started on the install page.
  void open_fresh_install(std::optional<Child>& child) {
    make_source(1);
    publish(1, "1.0.0");
    child.emplace(box_.start(dev({})));
    ASSERT_FALSE(find_window(*child).empty());
    ASSERT_TRUE(wait_log(" | INFO | gui boot: install not found → fresh install screen\n"));
    ASSERT_TRUE(shows(install_button));
  }

  // Build 1 installed, the window started on the offer of build 2 and Update clicked, with
  // the chunks held back by `delay`: the download runs when this returns.
  void start_slow_update(std::optional<Child>& child, const char* delay) {
    ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
    server_->set_fault("chunks/*", fault(delay));
    child.emplace(box_.start(dev({})));
    ASSERT_FALSE(find_window(*child).empty());
    ASSERT_TRUE(wait_log(" | INFO | gui boot: install found → check\n"));
    click_at(update_button);
    ASSERT_TRUE(wait_log(" | INFO | download: "));
  }

  std::vector<std::string> splash_args(pid_t parent) const {
    return dev({"--splash-check", "--parent-pid", std::to_string(parent)});
  }
};

// The status lines' events, in order.
std::vector<std::string> events(const std::string& out) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while ((at = out.find("{\"event\":\"", at)) != std::string::npos) {
    at += 10;
    found.push_back(out.substr(at, out.find('"', at) - at));
  }
  return found;
}

TEST_F(WindowFlows, FreshInstallationWithBothShortcuts) {
  std::optional<Child> started;
  ASSERT_NO_FATAL_FAILURE(open_fresh_install(started));
  Child& child = *started;
  screenshot("fresh-install");
  click_at(install_button);
  ASSERT_TRUE(wait_log(" | INFO | shortcut created: " + desktop_shortcut().string() + "\n"))
      << log_text();
  ASSERT_TRUE(shows(done_close));
  screenshot("fresh-install-done");
  click_at(done_close);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;

  EXPECT_EQ(read_file(install() / "kelvaro"), read_file(source() / "kelvaro"));
  EXPECT_TRUE(fs::is_regular_file(icon()));
  for (const auto& entry : {menu_entry(), desktop_shortcut()}) {
    const auto valid = tool("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(valid.exit_code, 0) << entry << valid.out << valid.err;
    EXPECT_EQ(valid.out, "") << entry;
  }
  EXPECT_NE(read_file(box_.config_json()).find("\"install_dir\": \"" + install().string() + "\""),
            std::string::npos);
}

// How often the text occurs in the log.
std::size_t count_of(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A double click (30 ms apart) on Install, and on Update, installs once.
TEST_F(WindowFlows, ADoubleClickOnInstallOrUpdateInstallsOnce) {
  {
    std::optional<Child> started;
    ASSERT_NO_FATAL_FAILURE(open_fresh_install(started));
    Child& child = *started;
    double_click(install_button.x, install_button.y, 30);
    ASSERT_TRUE(wait_log(" | INFO | shortcut created: " + desktop_shortcut().string() + "\n"));
    ASSERT_TRUE(shows(done_close));
    screenshot("double-click-install-done");
    click_at(done_close);
    EXPECT_EQ(child.wait().exit_code, 0);
  }
  EXPECT_EQ(count_of(log_text(), "apply complete"), 1u) << log_text();
  EXPECT_EQ(count_of(log_text(), "shortcut created: " + desktop_shortcut().string()), 1u);

  make_source(2);
  publish(2, "1.1.0");
  auto child = box_.start(dev({}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log(" | INFO | gui boot: install found → check\n"));
  ASSERT_TRUE(shows(update_button));
  double_click(update_button.x, update_button.y, 30);
  ASSERT_TRUE(wait_log(" | INFO | apply complete: build 2\n"));
  ASSERT_TRUE(shows(done_close));
  screenshot("double-click-update-done");
  click_at(done_close);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_EQ(count_of(log_text(), "apply complete"), 2u) << log_text();
  EXPECT_NE(read_file(install() / "kelvaro").find("build 2"), std::string::npos);
}

// The menu during a download: Verify and Remove rest, Close closes it, and the update ends on
// its done page.
TEST_F(WindowFlows, MenuActionsDuringADownloadAreRefusedAndTheDonePageComes) {
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(start_slow_update(child, "delay=1500"));
  click(menu_x, title_bar_y);
  ASSERT_TRUE(shows(menu_close));
  screenshot("menu-during-download");
  // Dimmed, they take no input: clicked without waiting for it.
  click(menu_verify.x, menu_verify.y);
  click(menu_remove.x, menu_remove.y);
  click_at(menu_close);
  server_->clear_faults();
  ASSERT_TRUE(wait_log(" | INFO | apply complete: build 2\n"));
  ASSERT_TRUE(shows(done_close));
  screenshot("menu-during-download-done");
  click_at(done_close);
  EXPECT_EQ(child->wait().exit_code, 0);
  const std::string log = log_text();
  EXPECT_EQ(log.find("verify:"), std::string::npos) << log;
  EXPECT_EQ(log.find("uninstall"), std::string::npos) << log;
  EXPECT_NE(read_file(install() / "kelvaro").find("build 2"), std::string::npos);
}

// Russian chosen during a download: the progress page turns Russian at once, and the choice
// is saved although the window is closed before the job ends.
TEST_F(WindowFlows, LanguageChosenDuringADownloadIsShownAtOnceAndSavedOnClose) {
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(start_slow_update(child, "delay=3000"));
  ASSERT_TRUE(gone(update_button));
  screenshot("download-english");
  click(language_x, title_bar_y);
  click_at(russian_row);
  ASSERT_TRUE(gone(russian_row));
  screenshot("download-russian");
  click(close_x, title_bar_y);
  EXPECT_EQ(child->wait().exit_code, 0);
  EXPECT_NE(read_file(box_.config_json()).find("\"lang\": \"ru\""), std::string::npos)
      << read_file(box_.config_json());
}

TEST_F(WindowFlows, SkipInTheSplashWindowSilencesTheNextSplashCheck) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  auto app = box_.start({"600"}, "/bin/sleep");
  auto child = box_.start(splash_args(app.pid()));
  ASSERT_FALSE(find_window(child).empty());
  click_at(skip_button);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(events(r.out),
              ::testing::ElementsAre("checking", "update-available", "window-shown", "skipped"))
      << r.out;
  EXPECT_NE(read_file(box_.config_json()).find("\"skipped_build\": 2"), std::string::npos);

  const auto again = box_.run(splash_args(app.pid()));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(events(again.out), ::testing::ElementsAre("checking", "update-available"));
  EXPECT_NE(again.err.find(" | INFO | update build 2 silenced by skipped_build; no window\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(started()));
}

TEST_F(WindowFlows, AFolderThatCannotBeWrittenShowsTheAdministratorRightsError) {
  make_source(1);
  publish(1, "1.0.0");
  // A file where a folder would go: no one can create the folder, not even root.
  write_file(box_.root() / "blocked", "a file");
  auto child = box_.start(dev({"--target", (box_.root() / "blocked/Kelvaro").string()}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log("fresh install screen\n"));
  click_at(install_button);
  ASSERT_TRUE(wait_log(" | ERROR | elevation failed: elevation not supported on this platform\n"))
      << log_text();
  ASSERT_TRUE(shows(error_close));
  screenshot("administrator-rights-error");
  click_at(error_close);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_EQ(read_file(box_.root() / "blocked"), "a file");
}

TEST_F(WindowFlows, ASourceTreeIsRefusedAndTheInstallPageStays) {
  make_source(1);
  publish(1, "1.0.0");
  const fs::path folder = box_.root() / "checkout/Kelvaro";
  write_file(folder / ".gitignore", "_is_development_1e71af22_507d_\n");
  auto child = box_.start(dev({"--target", folder.string()}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log("fresh install screen\n"));
  click_at(install_button);
  ASSERT_TRUE(wait_log(" | WARN | dev-guard: refused install/update into source tree " +
                       folder.string() + "\n"))
      << log_text();
  ASSERT_TRUE(shows(backdrop));
  screenshot("source-tree-refused");
  click_at(backdrop);
  // The backdrop covers the title bar too: the window's Close takes clicks once it went.
  ASSERT_TRUE(gone(backdrop));
  click(close_x, title_bar_y);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_FALSE(fs::exists(folder / "kelvaro"));
  EXPECT_EQ(log_text().find("plan:"), std::string::npos);
}

TEST_F(WindowFlows, ClosedDuringAFreshInstallationExitsZeroAndTheNextStartInstalls) {
  make_source(1);
  publish(1, "1.0.0");
  server_->set_fault("chunks/*", fault("delay=5000"));
  {
    auto child = box_.start(dev({}));
    ASSERT_FALSE(find_window(child).empty());
    ASSERT_TRUE(wait_log("fresh install screen\n"));
    click_at(install_button);
    ASSERT_TRUE(wait_log(" | INFO | download: ")) << log_text();
    screenshot("fresh-install-downloading");
    click(close_x, title_bar_y);
    EXPECT_EQ(child.wait().exit_code, 0);
  }
  EXPECT_FALSE(fs::exists(install() / "kelvaro"));

  server_->clear_faults();
  write_file(box_.log_path(), "");
  auto child = box_.start(dev({}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log("fresh install screen\n")) << log_text();
  click_at(install_button);
  ASSERT_TRUE(wait_log(" | INFO | shortcut created: " + desktop_shortcut().string() + "\n"))
      << log_text();
  click_at(done_close);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_EQ(read_file(install() / "resources/app.pak"), read_file(source() / "resources/app.pak"));
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
}

TEST_F(WindowFlows, UpdateFromTheSplashCheckWaitsForTheApplicationAndStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  auto app = box_.start({"600"}, "/bin/sleep");
  auto child = box_.start(splash_args(app.pid()));
  ASSERT_FALSE(find_window(child).empty());
  EXPECT_EQ(window_position(), "+340+180");
  ASSERT_TRUE(shows(update_button));
  screenshot("splash-update-offer");
  click_at(update_button);
  ASSERT_TRUE(wait_log(fmt::format("for pid {} to exit\n", app.pid()))) << log_text();
  EXPECT_EQ(log_text().find("apply complete: build 2"), std::string::npos);
  ::kill(app.pid(), SIGTERM);
  app.wait();
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(events(r.out),
              ::testing::ElementsAre("checking", "update-available", "window-shown", "accepted"))
      << r.out;
  EXPECT_NE(r.err.find(" | INFO | apply complete: build 2\n"), std::string::npos);
  EXPECT_NE(
      r.err.find(" | INFO | launched " + (install() / "kelvaro").string() + " (elevated=false)\n"),
      std::string::npos);
  wait_until([&] { return fs::exists(started()); });
  EXPECT_EQ(read_file(started()), "kelvaro build 2\n");
}

TEST_F(WindowFlows, ResumeAcceptedCarriesOnAfterARealSelfUpdate) {
  ASSERT_NO_FATAL_FAILURE(adopt_orphans());
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2_with_a_newer_updater());

  // The relaunched updater inherits the first one's standard output and error: files, so the
  // first one can be waited for alone.
  auto first = box_.start_with_output_files(dev({}), (install() / "kelvaro-updater").string());
  ASSERT_FALSE(find_window().empty()) << log_text();
  ASSERT_TRUE(wait_log(" | INFO | gui boot: install found → check\n"));
  ASSERT_TRUE(wait_log(" | INFO | plan: ")) << log_text();
  click_at(update_button);
  // The first process replaces itself and hands the accepted update over.
  const auto handed_over = first.wait();
  EXPECT_EQ(handed_over.exit_code, 0) << handed_over.err;
  ASSERT_TRUE(wait_log(" | INFO | apply complete: build 2\n")) << log_text();
  ASSERT_FALSE(find_window().empty());
  auto relaunched = Child::adopt(window_pid());
  ASSERT_GT(relaunched.pid(), 0);
  ASSERT_NE(relaunched.pid(), first.pid());
  ASSERT_TRUE(shows(done_close));
  screenshot("resumed-after-self-update-done");
  click_at(done_close);
  EXPECT_EQ(relaunched.wait().exit_code, 0);

  const std::string log = log_text();
  std::size_t at = 0;
  for (const char* line :
       {"self-updating updater: 0.2.0 -> 0.3.0",
        "relaunched as new version with --self-updated; exiting old image",
        "resume mode: continuing accepted update in channel stable",
        "resuming the accepted update after updater self-update", "apply complete: build 2"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(read_file(install() / "resources/app.pak"), read_file(source() / "resources/app.pak"));
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
}

TEST_F(WindowFlows, UninstallWithTheDataBoxRemovesTheInstallationAndTheData) {
  // "/tmp/kv-XXXXXX/Kelvaro": the page's subtitle names it on one line, so the widgets below
  // it stand where the points above say.
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  ASSERT_TRUE(fs::is_regular_file(box_.config_json()));
  auto child = box_.start(dev({"--uninstall", "--target", folder.string()}));
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child, "uninstall"));
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall: removing user data " +
                       (box_.config_home() / "Kelvaro").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall complete; exiting (self-delete on exit)\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(box_.config_home() / "Kelvaro"));
}

// Build 1 at "<short parent>/custom/Kelvaro", recorded in config.json, and a second copy in
// the default folder: started for removal without --target, the updater removes the recorded
// one (named on the page) and nothing outside it, also where a link inside points out, and the
// data box names and removes the config folder that XDG_CONFIG_HOME gives.
struct RemovalCase {
  const char* lang;
  bool config_elsewhere;
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
  *os << c.lang << (c.config_elsewhere ? ", config elsewhere" : "");
}

class ConfiguredRemoval : public WindowFlows, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(ConfiguredRemoval, RemovesTheRecordedInstallationAndNothingOutsideIt) {
  const TempDir short_parent("/tmp/kv-XXXXXX");
  const fs::path custom = short_parent / "custom/Kelvaro";
  const fs::path outside = short_parent / "outside";
  fs::path config_home = box_.config_home();
  if (GetParam().config_elsewhere) {
    config_home = short_parent / "cfg";
    box_.env()["XDG_CONFIG_HOME"] = config_home.string();
  }
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(custom));
  write_file(config_home / "Kelvaro/updater/config.json",
             "{\"install_dir\": \"" + custom.string() + "\"}\n");
  write_file(outside / "letter.txt", "keep me\n");
  fs::create_directory_symlink(outside, custom / "linked");
  write_file(install() / "kelvaro", "another copy\n");

  auto child = box_.start(dev({"--uninstall", "--lang", GetParam().lang}));
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(
      child, fmt::format("uninstall-configured-{}{}", GetParam().lang,
                         GetParam().config_elsewhere ? "-config-elsewhere" : "")));
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall: removing install tree " + custom.string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall: removing user data " +
                       (config_home / "Kelvaro").string() + "\n"),
            std::string::npos)
      << r.err;
  // The link the user put there is no part of the installation: it stays, never followed.
  EXPECT_EQ(std::distance(fs::directory_iterator(custom), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(custom / "linked"));
  EXPECT_NE(r.err.find(" | WARN | uninstall: kept " + custom.string() +
                       " with what Kelvaro did not install: linked\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(config_home / "Kelvaro"));
  EXPECT_EQ(read_file(outside / "letter.txt"), "keep me\n");
  EXPECT_EQ(read_file(install() / "kelvaro"), "another copy\n");
}

INSTANTIATE_TEST_SUITE_P(Languages, ConfiguredRemoval,
                         ::testing::Values(RemovalCase{"en", false}, RemovalCase{"ru", true}),
                         [](const auto& info) {
                           return std::string(info.param.lang) +
                                  (info.param.config_elsewhere ? "ConfigElsewhere" : "");
                         });

TEST_F(WindowFlows, RemovalWithoutAnInstallationShowsWhyAndRemovesNothing) {
  write_file(box_.config_json(), "{}\n");
  write_file(menu_entry(), "[Desktop Entry]\n");
  auto child = box_.start(dev({"--uninstall"}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log(" | ERROR | uninstall failed: Kelvaro install not found")) << log_text();
  ASSERT_TRUE(shows(error_close));
  screenshot("uninstall-not-installed");
  click_at(error_close);
  EXPECT_EQ(child.wait().exit_code, 0);
  EXPECT_EQ(read_file(box_.config_json()), "{}\n");
  EXPECT_EQ(read_file(menu_entry()), "[Desktop Entry]\n");
  EXPECT_EQ(log_text().find("removing install tree"), std::string::npos);
}

// Another folder bind-mounted inside the installation: the uninstall never enters it, and
// what it removes around it is the installation's alone.
TEST_F(WindowFlows, UninstallLeavesABindMountInsideTheInstallationAlone) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  const fs::path outside = short_install_parent / "outside";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  write_file(outside / "letter.txt", "keep me\n");
  const fs::path mounted = folder / "resources/mounted";
  fs::create_directories(mounted);
  const auto bound = tool("/bin/mount", {"--bind", outside.string(), mounted.string()});
  if (::geteuid() != 0 || bound.exit_code != 0) {
    GTEST_SKIP() << "needs root and mount --bind: " << bound.err;
  }
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      &mounted, [](const fs::path* at) { ::umount2(at->c_str(), MNT_DETACH); });
  // The mounted folder is not the installation's: it stays with the folders around it, and
  // nothing below it is entered.
  ASSERT_NO_FATAL_FAILURE(remove_keeping(folder, "resources"));
  EXPECT_EQ(read_file(outside / "letter.txt"), "keep me\n");
  EXPECT_EQ(read_file(mounted / "letter.txt"), "keep me\n");
  EXPECT_FALSE(fs::exists(folder / "resources/app.pak"));
}

// The folder of listed files is itself a bind mount of a root-only folder: the removal takes
// the rest of the installation, leaves the files of that folder where they are and names the
// folder it kept as on another file system, with the listed file kept in it, and nothing as
// what Kelvaro did not install.
TEST_F(WindowFlows, UninstallLeavesAMountedFolderOfListedFilesAlone) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  const fs::path outside = short_install_parent / "outside";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  fs::create_directory(outside);
  fs::permissions(outside, fs::perms(0700));
  fs::copy(folder / "resources", outside, fs::copy_options::recursive);
  const BindMount bound(outside, folder / "resources");
  if (!bound.ok()) GTEST_SKIP() << "needs root and the right to bind-mount";
  std::string err;
  ASSERT_NO_FATAL_FAILURE(remove_keeping_some(folder, err));
  EXPECT_NE(err.find(" | WARN | uninstall: kept " + folder.string() +
                     ": resources is on another file system, with 1 file(s) of the installation"
                     " in it\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("did not install"), std::string::npos) << err;
  EXPECT_EQ(read_file(outside / "app.pak"), read_file(source() / "resources/app.pak"));
  EXPECT_FALSE(fs::exists(folder / "locales"));
}

// A tmpfs deeper down, at a folder of listed files, holding them: it is named as on another
// file system with the count of the listed files it keeps, apart from the user's own file;
// the folder above it, which holds nothing else, is no file Kelvaro did not install.
TEST_F(WindowFlows, UninstallNamesATmpfsOfListedFilesApartFromTheUsersFiles) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  make_source(1);
  for (const char* name : {"de.pak", "ru.pak", "uk.pak"}) {
    write_file(source() / "resources/locales" / name, std::string(name) + "\n");
  }
  publish(1, "1.0.0");
  write_file(folder / "kelvaro", "local binary\n");
  ASSERT_EQ(box_.run(dev({"--apply", "--target", folder.string()})).exit_code, 0);
  write_file(folder / "notes.txt", "mine\n");
  const fs::path locales = folder / "resources/locales";
  const fs::path copied = short_install_parent / "locales";
  fs::copy(locales, copied);
  fs::remove_all(locales);
  const TmpfsMount mounted(locales, 1 << 20);
  if (!mounted.ok()) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  fs::copy(copied, locales);
  std::string err;
  ASSERT_NO_FATAL_FAILURE(remove_keeping_some(folder, err));
  EXPECT_NE(err.find(" | WARN | uninstall: kept " + folder.string() +
                     ": resources/locales is on another file system, with 3 file(s) of the "
                     "installation in it\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" | WARN | uninstall: kept " + folder.string() +
                     " with what Kelvaro did not install: notes.txt\n"),
            std::string::npos)
      << err;
  for (const char* name : {"de.pak", "ru.pak", "uk.pak"}) {
    EXPECT_EQ(read_file(locales / name), std::string(name) + "\n");
  }
  EXPECT_FALSE(fs::exists(folder / "resources/app.pak"));
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine\n");
}

// 100,000 files of the user's in the installation: the removal keeps them and says so in a
// line of its first names and the count of the rest; no line it writes, to standard error or
// to the log it keeps (the data box left clear), grows with the folder.
TEST_F(WindowFlows, UninstallOfAFolderOfManyUserFilesWritesShortLines) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  constexpr int user_files = 100'000;
  for (int i = 0; i < user_files; ++i) {
    const UniqueFd made(::open((folder / fmt::format("user-file-{:06}", i)).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(made) << i;
  }
  auto child = box_.start_with_output_files(dev({"--uninstall", "--target", folder.string()}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(shows(remove_button_alone));
  screenshot("uninstall-without-data");
  click_at(remove_button_alone);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back(fmt::format("user-file-{:06}", i));
  const std::string kept = fmt::format(
      " | WARN | uninstall: kept {} with what Kelvaro did not install: {} and {} more\n",
      folder.string(), fmt::join(names, ", "), user_files - 10);
  const std::string log = log_text();
  EXPECT_NE(r.err.find(kept), std::string::npos) << r.err.substr(0, 4096);
  EXPECT_NE(log.find(kept), std::string::npos) << log.substr(0, 4096);
  for (const std::string* text : {&r.err, &log}) {
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text->size();) {
      const std::size_t end = std::min(text->find('\n', at), text->size());
      longest = std::max(longest, end - at);
      at = end + 1;
    }
    EXPECT_LT(longest, 1024u) << text->substr(0, 4096);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), user_files);
}

// The X server goes away while the window is shown: the event loop's failure, reported as any
// failed flow reports it, in place of Qt's silent exit.
class LostDisplay : public WindowFlows, public ::testing::WithParamInterface<bool> {
 protected:
  // A private X server for this test alone, which the test can take away.
  void start_own_x_server() {
    xvfb_.emplace(box_.start_with_output_files(
        {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        "/usr/bin/Xvfb"));
    const fs::path out = box_.root() / "output-1.out";
    wait_until([&] { return read_file(out).find('\n') != std::string::npos; });
    const std::string number = read_file(out);
    box_.env()["DISPLAY"] = ":" + number.substr(0, number.find('\n'));
    box_.env().erase("XAUTHORITY");
  }
  std::optional<Child> xvfb_;
};

TEST_P(LostDisplay, IsTheEventLoopsFailure) {
  const bool splash = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_own_x_server());
  std::optional<Child> app;
  std::vector<std::string> args = dev({});
  if (splash) {
    ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
    app.emplace(box_.start({"600"}, "/bin/sleep"));
    args = splash_args(app->pid());
  } else {
    make_source(1);
    publish(1, "1.0.0");
  }
  auto child = box_.start(args);
  ASSERT_FALSE(find_window(child).empty());
  // Its first frame drawn, the window is in its event loop.
  ASSERT_TRUE(shows(title_bar));
  ::kill(xvfb_->pid(), SIGKILL);
  xvfb_->wait();
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string text = "run event loop: the connection to the X server broke";
  if (splash) {
    EXPECT_THAT(events(r.out),
                ::testing::ElementsAre("checking", "update-available", "window-shown", "error"))
        << r.out;
    EXPECT_NE(r.out.find("{\"event\":\"error\",\"message\":\"" + text), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(" | ERROR | splash-check probe failed: " + text), std::string::npos)
        << r.err;
  } else {
    EXPECT_NE(r.err.find(" | ERROR | fatal: " + text), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nerror: " + text), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, LostDisplay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Splash" : "Window"; });

// The window closed in the middle of a job: the process exits 0 at once, the installation is
// as it was before the job or as the job left it, and a second start finishes the job.

TEST_F(WindowFlows, ClosedDuringARepairExitsZeroAndTheNextVerifyRepairs) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  write_file(install() / "resources/app.pak", "damaged\n");
  server_->set_fault("chunks/*", fault("delay=5000"));

  auto child = box_.start(dev({}));
  ASSERT_FALSE(find_window(child).empty());
  ASSERT_TRUE(wait_log(" | INFO | gui boot: install found → check\n"));
  ASSERT_TRUE(shows(verify_button));
  screenshot("up-to-date");
  click_at(verify_button);
  ASSERT_TRUE(wait_log(" | INFO | download: ")) << log_text();
  screenshot("repair-downloading");
  click(close_x, title_bar_y);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("verify: repair complete"), std::string::npos) << r.err;
  // Only the damaged file differs; the others were never touched.
  EXPECT_EQ(read_file(install() / "resources/app.pak"), "damaged\n");
  EXPECT_EQ(read_file(install() / "kelvaro"), read_file(source() / "kelvaro"));

  server_->clear_faults();
  const auto repaired = box_.run(dev({"--verify"}));
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
  EXPECT_EQ(read_file(install() / "resources/app.pak"), read_file(source() / "resources/app.pak"));
}

TEST_F(WindowFlows, ClosedDuringAnUninstallExitsZeroAndTheNextUninstallFinishes) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  // Another file system inside the user's data: its folder cannot go while it is mounted, so
  // the removal of the data waits and retries, and the window is closed meanwhile.
  const fs::path data = box_.config_home() / "Kelvaro";
  TmpfsMount mounted(data / "mounted", 1 << 20);
  if (!mounted.ok()) GTEST_SKIP() << "needs the right to mount a tmpfs";
  {
    // The log file lies in the data that goes: standard error is read instead.
    auto child = box_.start_with_output_files(dev({"--uninstall", "--target", folder.string()}));
    ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
    ASSERT_TRUE(wait_file(child.err_file(), " locked (attempt 1/")) << read_file(child.err_file());
    screenshot("uninstall-removing");
    click(close_x, title_bar_y);
    const auto r = child.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("uninstall complete"), std::string::npos) << r.err;
  }
  // The data goes only once the installation's files went, before its record: the record
  // stays, so that the next removal finds the installation and finishes.
  EXPECT_FALSE(fs::exists(folder / "resources/app.pak"));
  EXPECT_TRUE(fs::is_regular_file(folder / ".kelva-update/installed.json"));

  ASSERT_TRUE(mounted.unmount());
  auto child = box_.start(dev({"--uninstall", "--target", folder.string()}));
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall complete; exiting (self-delete on exit)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(data));
}

// A link named as the folder to remove, by --target or by config.json: the link goes, and
// nothing changes in the folder it points at, which is the installation that updates find.
class LinkedRemoval : public WindowFlows, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkedRemoval, RemovesTheLinkAloneAndNothingWhereItPoints) {
  const TempDir short_parent("/tmp/kv-XXXXXX");
  const fs::path real = short_parent / "real";
  const fs::path link = short_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(real));
  fs::create_directory_symlink(real, link);
  std::vector<std::string> args{"--uninstall"};
  if (GetParam()) {
    write_file(box_.config_json(), "{\"install_dir\": \"" + link.string() + "\"}\n");
  } else {
    args.insert(args.end(), {"--target", link.string()});
  }
  const Survey before = survey(real);

  auto child = box_.start_with_output_files(dev(args));
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall: removing install tree " + link.string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(describe_difference(before, survey(real)), "");
}

INSTANTIATE_TEST_SUITE_P(NamedBy, LinkedRemoval, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Config" : "Target"; });

// A removal stopped just before one of its unlinks, by SIGKILL or SIGTERM, and started again:
// the second run still finds the installation, by its application or, once that went, by its
// record, and leaves only the user's own file, naming it alone.
struct StoppedRemoval {
  const char* before;  // the name whose unlink the first run stops at
  int signal;
};

void PrintTo(const StoppedRemoval& c, std::ostream* os) {
  *os << c.before << ", " << sigabbrev_np(c.signal);
}

class StoppedRemovals : public WindowFlows, public ::testing::WithParamInterface<StoppedRemoval> {};

TEST_P(StoppedRemovals, TheNextRemovalLeavesOnlyTheUsersFiles) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  write_file(folder / "notes.txt", "mine\n");
  const std::vector<std::string> args = dev({"--uninstall", "--target", folder.string()});
  {
    const fs::path pause_file = box_.root() / "paused";
    auto child = start_held_at_unlink_of(GetParam().before, pause_file, args);
    ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
    wait_until([&] { return fs::exists(pause_file); });
    ASSERT_EQ(::kill(child.pid(), GetParam().signal), 0);
    const auto r = child.wait();
    EXPECT_EQ(r.exit_code, 128 + GetParam().signal) << r.err;
    EXPECT_EQ(r.err.find("uninstall complete"), std::string::npos) << r.err;
  }
  auto child = box_.start_with_output_files(args);
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
  // A folder not found again shows the error page, which waits for the user.
  ASSERT_TRUE(wait_file(child.err_file(), " | INFO | uninstall: removing install tree "))
      << read_file(child.err_file());
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | WARN | uninstall: kept " + folder.string() +
                       " with what Kelvaro did not install: notes.txt\n"),
            std::string::npos)
      << r.err;
  const Survey left = survey(folder);
  EXPECT_EQ(left.size(), 1u) << describe_difference({}, left);
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine\n");
}

// Before the application, before a folder of the build once the application went, and before
// the record, which goes last.
INSTANTIATE_TEST_SUITE_P(Moments, StoppedRemovals,
                         ::testing::Values(StoppedRemoval{"kelvaro", SIGKILL},
                                           StoppedRemoval{"kelvaro", SIGTERM},
                                           StoppedRemoval{"resources", SIGKILL},
                                           StoppedRemoval{"installed.json", SIGTERM}),
                         [](const auto& info) {
                           std::string name = info.param.before;
                           std::erase(name, '.');
                           return name + sigabbrev_np(info.param.signal);
                         });

// A SIGTERM while the removal is held at the application's unlink, once the build's other
// files went: the line says the removal stopped part of the way, not that nothing changed, and
// the user's data, which goes only after the installation, is still there.
TEST_F(WindowFlows, ASignalDuringARemovalSaysItStoppedPartOfTheWay) {
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(install_build_1_at(folder));
  const fs::path pause_file = box_.root() / "paused";
  auto child = start_held_at_unlink_of("kelvaro", pause_file,
                                       dev({"--uninstall", "--target", folder.string()}));
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
  wait_until([&] { return fs::exists(pause_file); });
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find(" | WARN | interrupted by SIGTERM; the removal stopped part of the way; "
                       "run it again to finish\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("unchanged"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(folder / "resources/app.pak"));
  EXPECT_TRUE(fs::exists(folder / "kelvaro"));
  EXPECT_TRUE(fs::is_regular_file(box_.config_json()));
}

// The installed updater on the removal page, its file then replaced by a rename as an update
// replaces it: Remove takes the whole installation, then the user's data. A removal that fails
// part of the way (a listed file that cannot be unlinked) keeps the data.
class RemovalByAReplacedUpdater : public WindowFlows, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovalByAReplacedUpdater, TakesTheTreeAndOnlyThenTheData) {
  const bool fails = GetParam();
  const TempDir short_install_parent("/tmp/kv-XXXXXX");
  const fs::path folder = short_install_parent / "Kelvaro";
  const fs::path updater = folder / "kelvaro-updater";
  write_file(folder / "kelvaro", "local binary\n");
  make_source(1);
  fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, source() / "kelvaro-updater");
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply", "--target", folder.string()})).exit_code, 0);
  std::optional<ImmutableFile> stuck;
  if (fails) {
    stuck.emplace(folder / "locales/en.json");
    if (!stuck->ok()) GTEST_SKIP() << "needs root and a file system with immutable files";
  }
  // The log file lies in the data that goes: standard error is read instead.
  auto child = box_.start_with_output_files(dev({"--uninstall", "--target", folder.string()}),
                                            updater.string());
  ASSERT_FALSE(find_window(child).empty());
  fs::copy_file(updater, folder / "kelvaro-updater.new");
  fs::rename(folder / "kelvaro-updater.new", updater);
  ASSERT_NO_FATAL_FAILURE(remove_with_the_data_box(child));
  const auto logged = [&](const char* text) {
    return read_file(child.err_file()).find(text) != std::string::npos;
  };
  wait_until(
      [&] { return logged(" | ERROR | uninstall failed: ") || logged("uninstall complete"); });
  EXPECT_EQ(logged(" | ERROR | uninstall failed: remove "), fails) << read_file(child.err_file());
  if (logged(" | ERROR | uninstall failed: ")) {
    click_at(error_close);
  }
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" | INFO | uninstall: the running updater's file is already gone\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fs::exists(folder), fails);
  EXPECT_EQ(fs::is_regular_file(box_.config_json()), fails);
  if (fails) {
    EXPECT_EQ(read_file(folder / "locales/en.json"), "{\"hello\": \"Hello\"}\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Removal, RemovalByAReplacedUpdater, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Failing" : "Whole"; });

TEST_F(WindowFlows, ClosedDuringTheUpdatersSelfUpdateKeepsTheOldUpdaterAndTheNextApplyUpdates) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2_with_a_newer_updater());
  server_->set_fault("chunks/*", fault("delay=5000"));

  const fs::path updater = install() / "kelvaro-updater";
  auto child = box_.start_with_output_files(dev({}), updater.string());
  ASSERT_FALSE(find_window().empty()) << log_text();
  ASSERT_TRUE(wait_log(" | INFO | plan: ")) << log_text();
  click_at(update_button);
  ASSERT_TRUE(wait_log(" | INFO | self-updating updater: 0.2.0 -> 0.3.0\n")) << log_text();
  ASSERT_TRUE(gone(update_button));
  screenshot("updating-the-updater");
  click(close_x, title_bar_y);
  const auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("relaunched as new version"), std::string::npos) << r.err;
  // The installed updater is the old one, whole, and still runs; the application is build 1.
  EXPECT_EQ(read_file(updater), read_file(KELVARO_KELVARO_UPDATER_PATH));
  EXPECT_EQ(box_.run({"--version"}, updater.string()).exit_code, 0);
  EXPECT_NE(read_file(install() / "kelvaro").find("build 1"), std::string::npos);
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);

  server_->clear_faults();
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
  EXPECT_NE(read_file(install() / "kelvaro").find("build 2"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro::test
