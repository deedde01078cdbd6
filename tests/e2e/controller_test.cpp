// The window's jobs in process: the real window (offscreen), the worker thread and the test
// server, checked through the window's state as the pages read it, the log and the files.

#include <QtQml/qqmlextensionplugin.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include <QAbstractButton>
#include <QFileDialog>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "app/language.h"
#include "app/ui/folder_dialog.h"
#include "app/ui/placement.h"
#include "engine/install_folder.h"
#include "tests/e2e/controller_fixture.h"
#include "tests/e2e/other_users_folder.h"
#include "tests/e2e/survey.h"
#include "tests/support/bind_mount.h"
#include "tests/support/hard_link.h"
#include "tests/support/lock_squatter.h"
#include "tests/support/nobody.h"
#include "tests/support/tmpfs_mount.h"
#include "window/release_note_model.h"

// The window's QML module is compiled into the test.
Q_IMPORT_QML_PLUGIN(Kelvaro_WindowPlugin)

namespace kelvaro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

FaultRule fault(const char* rule_text) {
  auto rule = parse_fault_rule(rule_text);
  EXPECT_TRUE(rule.has_value()) << rule_text;
  return rule.value_or(FaultRule{});
}

class Controller : public ControllerFixture {
 protected:
  // Build 1 installed through the window with both shortcuts, ending on the done page; `extra`
  // are more arguments of the window's.
  void install_with_both_shortcuts(std::vector<std::string> extra = {}) {
    make_source(1);
    publish(1, "1.0.0");
    ASSERT_NO_FATAL_FAILURE(start(std::move(extra)));
    send({Job::Boot{}});
    ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
    emit actions().install(true, true);
    ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  }
  // Build 1 installed, build 2 published, the window started and showing the offer (once the
  // start job's work ended, when `idle`).
  void show_offer_of_build_2(bool idle = false) {
    ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
    ASSERT_NO_FATAL_FAILURE(start());
    send({Job::Boot{}});
    const Screen offer = Screen::UpdateAvailablePage;
    ASSERT_EQ(idle ? wait_idle(offer) : wait_screen(offer), Wait::Met);
  }
  // The update's download stays in progress for a known time whatever the machine's load:
  // every chunk waits `each_chunk`, and the new binary's chunk comes last.
  void slow_down_update(const char* each_chunk = "delay=400") {
    server_->set_fault("chunks/*", fault(each_chunk));
    ASSERT_NO_FATAL_FAILURE(hold_chunk_of_build_2("kelvaro", "delay=3000"));
  }
  fs::path menu_entry() const { return box_.data_home() / "applications/kelvaro.desktop"; }
  fs::path desktop_shortcut() const { return box_.home() / "Desktop/kelvaro.desktop"; }
  fs::path icon() const { return box_.data_home() / "icons/hicolor/128x128/apps/kelvaro.png"; }
  // The removal of the installation found, with all data, once the window has quit.
  void remove_with_all_data() {
    emit actions().start_uninstall();
    ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
    emit actions().uninstall(true);
    ASSERT_EQ(wait([] { return false; }), Wait::Quit);
  }
  // Everything in the home made user nobody's, as that user's own home is.
  void give_home_to_nobody() const {
    ASSERT_EQ(give_tree_to(box_.home(), nobody_uid, nobody_gid), "");
  }
  // The warnings of the log that hold `text`, one a line.
  std::vector<std::string> warnings_with(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream log(log_text());
    for (std::string line; std::getline(log, line);) {
      if (line.find(" | WARN | ") != std::string::npos && line.find(text) != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(Controller, FreshInstallFromBootToTheDonePage) {
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  EXPECT_THAT(writes_, ElementsAre("screen=InstallPage"));
  EXPECT_TRUE(logged(" | INFO | gui boot: install not found → fresh install screen\n"));

  writes_.clear();
  emit actions().install(true, true);
  ASSERT_EQ(wait_idle(Screen::DonePage), Wait::Met);
  ASSERT_GE(writes_.size(), 8u);
  // Busy as the job is sent, the progress page with Cancel next; the done page last.
  EXPECT_THAT(std::vector(writes_.begin(), writes_.begin() + 5),
              ElementsAre("busy=true", "phase_text=Preparing…", "progress_indeterminate=true",
                          "can_cancel=true", "screen=ProgressPage"));
  EXPECT_THAT(std::vector(writes_.end() - 3, writes_.end()),
              ElementsAre("done_version=1.0.0", "screen=DonePage", "busy=false"));
  EXPECT_THAT(writes_, IsSupersetOf({"phase_text=Downloading…", "phase_text=Applying…",
                                     "phase_text=Finishing…", "progress=1"}));

  EXPECT_TRUE(fs::is_regular_file(install() / "kelvaro"));
  const auto menu = box_.data_home() / "applications/kelvaro.desktop";
  const auto desktop = box_.home() / "Desktop/kelvaro.desktop";
  const std::string log = log_text();
  const auto menu_line = log.find("shortcut created: " + menu.string());
  const auto desktop_line = log.find("shortcut created: " + desktop.string());
  ASSERT_NE(menu_line, std::string::npos) << log;
  ASSERT_NE(desktop_line, std::string::npos) << log;
  EXPECT_LT(menu_line, desktop_line);
  const std::string config = read_file(box_.config_json());
  EXPECT_NE(config.find("\"install_dir\": \"" + install().string() + "\""), std::string::npos)
      << config;
}

TEST_F(Controller, UpdateViewIsWrittenInOrderAndTheUpdateEndsOnTheDonePage) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2());
  // The install folder was the proposed one from the start: no write.
  ASSERT_EQ(writes_.size(), 6u) << ::testing::PrintToString(writes_);
  EXPECT_EQ(writes_[0], "installed_version=1.0.0");
  EXPECT_EQ(writes_[1], "latest_version=1.1.0");
  EXPECT_EQ(writes_[2], "latest_build=2");
  EXPECT_TRUE(writes_[3].starts_with("download_size_text=")) << writes_[3];
  EXPECT_TRUE(writes_[3].ends_with(" MB"));
  EXPECT_EQ(writes_[4], "release_note_rows=rows");
  EXPECT_EQ(writes_[5], "screen=UpdateAvailablePage");
  const auto& rows = ui().release_note_rows()->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].version, "1.1.0");
  EXPECT_EQ(rows[0].summary, "Faster start-up");
  EXPECT_TRUE(rows[0].has_body);
  EXPECT_EQ(rows[1].version, "1.0.0");

  writes_.clear();
  emit actions().accept_update();
  ASSERT_EQ(wait_idle(Screen::DonePage), Wait::Met);
  EXPECT_THAT(std::vector(writes_.end() - 3, writes_.end()),
              ElementsAre("done_version=1.1.0", "screen=DonePage", "busy=false"));
  EXPECT_NE(read_file(install() / "kelvaro").find("build 2"), std::string::npos);
}

TEST_F(Controller, CancelDuringTheDownloadGoesBackToTheOffer) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2());
  const QString offered = ui().download_size_text();
  ASSERT_NO_FATAL_FAILURE(slow_down_update());
  emit actions().accept_update();
  ASSERT_EQ(wait([&] { return ui().phase_text() == "Downloading…" && ui().can_cancel(); }),
            Wait::Met);
  emit actions().cancel_job();
  ASSERT_EQ(wait_idle(Screen::UpdateAvailablePage), Wait::Met);
  EXPECT_FALSE(ui().busy());
  EXPECT_EQ(ui().latest_version(), "1.1.0");
  EXPECT_EQ(ui().download_size_text(), offered);
  EXPECT_TRUE(logged(" | INFO | update cancelled by user\n"));
  EXPECT_FALSE(logged("update/repair failed"));

  // The same offer can be accepted again.
  server_->clear_faults();
  emit actions().accept_update();
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_EQ(ui().done_version(), "1.1.0");
}

TEST_F(Controller, LanguageSwitchResendsTheUpdateViewAndTheErrorText) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2());
  ReleaseNoteModel* english_rows = ui().release_note_rows();
  emit actions().set_language(0);
  EXPECT_EQ(language_is_russian.load(),
            Language::Russian);  // at once, before the worker sees the job
  ASSERT_EQ(wait([&] { return ui().download_size_text().endsWith(" МБ"); }), Wait::Met);
  EXPECT_NE(ui().release_note_rows(), english_rows);
  EXPECT_EQ(ui().release_note_rows()->rows()[0].summary, "Быстрее");
  EXPECT_EQ(ui().screen(), Screen::UpdateAvailablePage);
  EXPECT_NE(read_file(box_.config_json()).find("\"lang\": \"ru\""), std::string::npos);

  server_->set_fault("stable/feed-linux-x64.json", fault("status=403"));
  emit actions().check_again();
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "Не удалось завершить обновление. Подробности — в журнале.");
  emit actions().set_language(1);
  ASSERT_EQ(wait([&] {
              return ui().error_message() ==
                     "The update could not be completed. See the log for details.";
            }),
            Wait::Met);
  EXPECT_EQ(ui().screen(), Screen::ErrorPage);
}

// A second click that reaches the controller while its first job runs (the page had no time
// to follow busy) is dropped: one check, and the window idle again once it ended.
TEST_F(Controller, ASecondClickWhileItsJobRunsIsDropped) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpToDatePage), Wait::Met);
  writes_.clear();
  // The first check's feed is held, so that the second click comes while that check runs
  // however loaded the machine is.
  server_->set_fault("stable/feed-linux-x64.json", fault("times=1 delay=3000"));
  emit actions().check_again();
  EXPECT_TRUE(ui().busy());  // before the worker has seen the job
  emit actions().check_again();
  ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
  EXPECT_THAT(writes_,
              ElementsAre("busy=true", "screen=CheckingPage", "screen=UpToDatePage", "busy=false"));
  EXPECT_TRUE(logged(" | INFO | job 1 sent while the same job ran; dropped\n"));
  // A click after the job ended runs again.
  writes_.clear();
  emit actions().check_again();
  ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
  EXPECT_THAT(writes_,
              ElementsAre("busy=true", "screen=CheckingPage", "screen=UpToDatePage", "busy=false"));
}

TEST_F(Controller, ClosuresAfterTheWindowIsGoneAreDropped) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2());
  // Long enough for a loaded machine's event loop to show the phase.
  ASSERT_NO_FATAL_FAILURE(slow_down_update("delay=200"));
  emit actions().accept_update();
  ASSERT_EQ(wait([&] { return ui().phase_text() == "Downloading…"; }), Wait::Met);
  // The job goes on without its window: its progress and its done page go nowhere.
  stop();
  EXPECT_TRUE(logged("apply complete") || logged("update/repair failed")) << log_text();
  QCoreApplication::processEvents();
}

TEST_F(Controller, SkipRecordsTheBuildPrintsNothingWithoutAParentAndQuits) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2());
  emit actions().skip_update();
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_TRUE(logged(" | INFO | skipped build 2\n"));
  EXPECT_NE(read_file(box_.config_json()).find("\"skipped_build\": 2"), std::string::npos);
}

TEST_F(Controller, ChannelRowsAreCappedAndTheCurrentOneDoesNothing) {
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  emit actions().choose_channel(0);  // already "stable"
  ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
  emit actions().choose_channel(-1);
  ASSERT_EQ(wait([&] { return logged("channel test persisted to config"); }), Wait::Met);
  EXPECT_FALSE(logged("channel selected: stable"));
  EXPECT_TRUE(logged(" | INFO | channel selected: test\n"));
  EXPECT_NE(read_file(box_.config_json()).find("\"channel\": \"test\""), std::string::npos);
}

// The dialog the folder job opened, once it is there.
QFileDialog* open_folder_dialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

TEST_F(Controller, FolderChoiceOfAFreshInstallation) {
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  // The proposed folder does not exist yet: the dialog starts in its nearest parent that does.
  ASSERT_FALSE(fs::exists(install()));
  fs::path nearest = install().parent_path();
  while (!fs::is_directory(nearest)) nearest = nearest.parent_path();
  // In Russian the dialog keeps Qt's own words, all of them: none is the window's translation.
  emit actions().set_language(0);
  emit actions().choose_folder();
  ASSERT_EQ(wait([] { return open_folder_dialog() != nullptr; }), Wait::Met);
  EXPECT_EQ(open_folder_dialog()->directory().absolutePath().toStdString(), nearest.string());
  QStringList captions;
  for (const QAbstractButton* button : open_folder_dialog()->findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty()) captions << button->text();
  }
  EXPECT_TRUE(captions.contains("Cancel")) << captions.join(", ").toStdString();
  EXPECT_FALSE(captions.contains(QString::fromUtf8("Отмена")));
  open_folder_dialog()->reject();
  emit actions().set_language(1);

  // Each choice waits for the job before it to end: one sent while it runs would be dropped.
  const auto choose = [&](const fs::path& folder) {
    ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
    fs::create_directories(folder);
    emit actions().choose_folder();
    ASSERT_EQ(wait([] { return open_folder_dialog() != nullptr; }), Wait::Met);
    QFileDialog* dialog = open_folder_dialog();
    dialog->setDirectory(QString::fromStdString(folder.string()));
    static_cast<QDialog*>(dialog)->accept();
  };
  choose(box_.root() / "Apps");
  ASSERT_EQ(wait([&] { return ui().install_path().endsWith("/Apps/Kelvaro"); }), Wait::Met);
  choose(box_.root() / "Kelvaro");
  ASSERT_EQ(wait([&] {
              return ui().install_path() ==
                     QString::fromStdString((box_.root() / "Kelvaro").string());
            }),
            Wait::Met);

  // Cancel changes nothing.
  ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
  emit actions().choose_folder();
  ASSERT_EQ(wait([] { return open_folder_dialog() != nullptr; }), Wait::Met);
  open_folder_dialog()->reject();
  // A source tree is refused with the dialog over the page.
  const fs::path checkout = box_.root() / "checkout";
  write_file(checkout / "Kelvaro/.gitignore", "_is_development_1e71af22_507d_\n");
  choose(checkout);
  ASSERT_EQ(wait([&] { return ui().source_tree_dialog_open(); }), Wait::Met);
  EXPECT_EQ(ui().source_tree_path(), QString::fromStdString((checkout / "Kelvaro").string()));
  EXPECT_EQ(ui().screen(), Screen::InstallPage);
  EXPECT_TRUE(ui().install_path().endsWith("/Kelvaro"));
  EXPECT_TRUE(logged(" | WARN | dev-guard: refused install/update into source tree "));

  // Installing goes into the chosen folder.
  emit actions().install(false, false);
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_TRUE(fs::is_regular_file(box_.root() / "Kelvaro/kelvaro"));
  EXPECT_FALSE(fs::exists(box_.data_home() / "applications"));
}

TEST_F(Controller, FolderDialogThatCannotBeShownCountsAsCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The window is gone: the call that would open the dialog is dropped on the GUI thread.
  std::atomic<bool> answered{false};
  std::optional<fs::path> chosen = fs::path("unset");
  std::thread asker([&] {
    chosen = choose_folder(WindowWeak{}, "/");
    answered = true;
  });
  EXPECT_EQ(wait([&] { return answered.load(); }), Wait::Met);
  asker.join();
  EXPECT_EQ(chosen, std::nullopt);
  // No event loop takes calls: dropped at once on the asking thread.
  UiPoster::close();
  EXPECT_EQ(choose_folder(window_->make_weak(), "/"), std::nullopt);
  UiPoster::open();
}

TEST_F(Controller, LaunchOfAMissingApplicationIsLoggedAndTheWindowCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::LaunchApp{}});
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_TRUE(logged(" | ERROR | launch " + (install() / "kelvaro").string() + " failed: "));
}

// The installed build of the sandbox's installation.
std::uint64_t installed_build(const fs::path& install) {
  const std::string record = read_file(install / ".kelva-update/installed.json");
  const auto at = record.find("\"build\": ");
  return at == std::string::npos ? 0 : std::stoull(record.substr(at + 9));
}

TEST_F(Controller, ServiceFailuresShowTheirKindAndLeaveTheInstallationAsItWas) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  struct Case {
    std::string path;
    const char* rule;
    bool during_update;  // else during the check of the start job
    const char* text;
  };
  const Case cases[] = {
      {"stable/feed-linux-x64.json", "corrupt=30", false,
       "Update verification failed — the download may be corrupted."},
      {"stable/manifest-2-linux-x64.json", "status=403", false,
       "The update could not be completed. See the log for details."},
      {"chunks/*", "status=404", true,
       "The update could not be completed. See the log for details."},
      {"chunks/*", "corrupt=5", true,
       "Update verification failed — the download may be corrupted."},
  };
  for (const auto& c : cases) {
    server_->clear_faults();
    server_->set_fault(c.path, fault(c.rule));
    ASSERT_NO_FATAL_FAILURE(start());
    send({Job::Boot{}});
    if (c.during_update) {
      ASSERT_EQ(wait_screen(Screen::UpdateAvailablePage), Wait::Met) << c.path;
      emit actions().accept_update();
    }
    // The page is posted from inside the job; the window turns idle once the job has ended.
    ASSERT_EQ(wait_idle(Screen::ErrorPage), Wait::Met) << c.path << " " << c.rule;
    EXPECT_EQ(ui().error_message().toStdString(), c.text) << c.path << " " << c.rule;
    stop();
    EXPECT_EQ(installed_build(install()), 1u);
    EXPECT_NE(read_file(install() / "kelvaro").find("build 1"), std::string::npos);
  }
  EXPECT_TRUE(logged(" | ERROR | check failed: "));
  EXPECT_TRUE(logged(" | ERROR | update/repair failed: "));
}

TEST_F(Controller, AFolderAnotherUpdaterHoldsIsAFailureAndStaysAsItWas) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  InstallFolder holder = InstallFolder::at(install());
  auto held = holder.lock();
  ASSERT_TRUE(held) << held.error().text;
  const std::string text =
      fmt::format("install folder {} is in use by another Kelvaro updater (pid {})",
                  install().string(), ::getpid());
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpdateAvailablePage), Wait::Met);
  emit actions().accept_update();
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message().toStdString(),
            "The update could not be completed. See the log for details.");
  EXPECT_TRUE(logged(" | ERROR | update failed: " + text));
  send({Job::VerifyIntegrity{}});
  ASSERT_EQ(wait([&] { return logged(" | ERROR | verify failed: " + text); }), Wait::Met);
  // Neither the folder nor the user's data goes while another updater holds it.
  ASSERT_TRUE(fs::exists(box_.config_json()));
  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  emit actions().uninstall(true);
  ASSERT_EQ(wait([&] { return logged(" | ERROR | uninstall failed: " + text); }), Wait::Met);
  stop();
  EXPECT_TRUE(fs::exists(box_.config_json()));
  EXPECT_EQ(installed_build(install()), 1u);
  EXPECT_NE(read_file(install() / "kelvaro").find("build 1"), std::string::npos);
}

TEST_F(Controller, UnreachableServiceIsANetworkError) {
  make_bare_install();
  server_->stop();
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "Could not reach the update server. Check your connection.");
}

// A tmpfs of 1 MiB mounted for the test, when the test may mount.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(Controller, FullDiskShowsTheDiskFullKindAndInstallsNothing) {
  const fs::path small = box_.root() / "small";
  SmallDisk disk(small);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges";
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start({"--target", (small / "Kelvaro").string()}));
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  emit actions().install(true, true);
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "Not enough free disk space to install the update.");
  EXPECT_TRUE(logged("(os error 28)") || logged(" not enough disk space in ")) << log_text();
  EXPECT_FALSE(fs::exists(small / "Kelvaro/kelvaro"));
  EXPECT_FALSE(fs::exists(box_.data_home() / "applications/kelvaro.desktop"));
}

// Retry after a failed fresh installation goes back to the install page as it was, not to a
// check (which would offer the build as an update of nothing); once there is room it installs.
TEST_F(Controller, RetryAfterAFullDiskInstallsWithTheOptionsChosen) {
  const fs::path small = box_.root() / "small";
  TmpfsMount disk(small, 1 << 20);
  if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges";
  make_source(1);
  publish(1, "1.0.0");
  const fs::path target = small / "Kelvaro";
  ASSERT_NO_FATAL_FAILURE(start({"--target", target.string()}));
  send({Job::Boot{}});
  ASSERT_EQ(wait_idle(Screen::InstallPage), Wait::Met);
  ui().set_start_menu_shortcut(false);  // as the page's box writes it
  emit actions().install(ui().start_menu_shortcut(), ui().desktop_shortcut());
  ASSERT_EQ(wait_idle(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "Not enough free disk space to install the update.");

  emit actions().retry();
  ASSERT_EQ(wait_idle(Screen::InstallPage), Wait::Met);
  EXPECT_EQ(ui().install_path().toStdString(), target.string());
  EXPECT_FALSE(ui().start_menu_shortcut());
  EXPECT_TRUE(ui().desktop_shortcut());
  EXPECT_FALSE(logged("check failed"));

  ASSERT_TRUE(disk.resize(256 << 20));
  emit actions().install(ui().start_menu_shortcut(), ui().desktop_shortcut());
  ASSERT_EQ(wait_idle(Screen::DonePage), Wait::Met);
  stop();
  EXPECT_EQ(installed_build(target), 1u);
  EXPECT_TRUE(fs::is_regular_file(desktop_shortcut()));
  EXPECT_FALSE(fs::exists(menu_entry()));
  const std::string config = read_file(box_.config_json());
  EXPECT_NE(config.find("\"install_dir\": \"" + target.string() + "\""), std::string::npos)
      << config;
}

// Cancel on the Preparing page while the update waits for the application to exit comes back
// to the offer at once, not when the 30 s wait runs out.
TEST_F(Controller, CancelDuringTheWaitForTheApplicationReturnsToTheOffer) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto reap = [&] {
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
  };
  ASSERT_NO_FATAL_FAILURE(start({"--parent-pid", std::to_string(sleeper)}));
  send({Job::Boot{}});
  ASSERT_EQ(wait_idle(Screen::UpdateAvailablePage), Wait::Met);
  emit actions().accept_update();
  ASSERT_EQ(wait([&] {
              return logged(fmt::format("waiting up to 30s for pid {} to exit", sleeper)) &&
                     ui().phase_text() == "Preparing…" && ui().can_cancel();
            }),
            Wait::Met);
  const auto pressed = std::chrono::steady_clock::now();
  emit actions().cancel_job();
  const Wait back = wait_idle(Screen::UpdateAvailablePage);
  const auto took = std::chrono::steady_clock::now() - pressed;
  reap();
  ASSERT_EQ(back, Wait::Met);
  // Generous: the wait looks at the flag every 100 ms.
  EXPECT_LT(took, std::chrono::seconds(5));
  std::cerr << "cancel during the wait returned after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_TRUE(logged(" | INFO | update cancelled by user\n"));
  EXPECT_EQ(ui().latest_version(), "1.1.0");
  stop();
  EXPECT_EQ(installed_build(install()), 1u);
}

// A switch to Russian during the download turns the page Russian at once (the phase line and
// the figures, not only the window's own texts); the figures go when the download ends.
TEST_F(Controller, LanguageSwitchDuringTheDownloadTurnsThePageRussianAtOnce) {
  ASSERT_NO_FATAL_FAILURE(show_offer_of_build_2(true));
  // The new binary's chunk comes last, well after the others, so that the download shows its
  // figures for a while whatever the machine's load.
  ASSERT_NO_FATAL_FAILURE(slow_down_update());
  emit actions().accept_update();
  ASSERT_EQ(wait([&] {
              return ui().phase_text() == "Downloading…" && ui().progress_text().endsWith(" MB/s");
            }),
            Wait::Met);
  const auto picture = [&](const std::string& name) {
    const fs::path folder = fs::path(KELVARO_SOURCE_DIR) / "build/artifacts/window";
    fs::create_directories(folder);
    EXPECT_TRUE(window_->window().grabWindow().save(
        QString::fromStdString((folder / (name + ".png")).string())));
  };
  picture("progress-figures_en");
  emit actions().set_language(0);
  picture("progress-figures_ru");
  const auto caption = [&](const char* name) {
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
      if (at->objectName() == name) return at;
      for (QQuickItem* child : at->childItems()) {
        if (QQuickItem* found = find(child)) return found;
      }
      return nullptr;
    };
    QQuickItem* found = find(window_->window().contentItem());
    return found ? found->property("text").toString().toStdString() : std::string("(none)");
  };
  // Before the worker has seen the job.
  EXPECT_EQ(ui().phase_text().toStdString(), "Скачивание…");
  EXPECT_TRUE(ui().progress_text().endsWith(" МБ/с")) << ui().progress_text().toStdString();
  EXPECT_EQ(caption("cancel_button_caption"), "Отмена");
  EXPECT_EQ(window_->window().title().toStdString(), "Kelvaro — обновление");
  ASSERT_EQ(wait_idle(Screen::DonePage), Wait::Met);
  EXPECT_THAT(writes_, ::testing::Contains("phase_text=Сборка…"));
  EXPECT_TRUE(ui().progress_text().isEmpty());
  const auto assembling = std::find(writes_.begin(), writes_.end(), "phase_text=Сборка…");
  EXPECT_NE(std::find(assembling, writes_.end(), "progress_text="), writes_.end());
  // The job behind the update saves the choice.
  EXPECT_EQ(wait([&] {
              return read_file(box_.config_json()).find("\"lang\": \"ru\"") != std::string::npos;
            }),
            Wait::Met);
}

TEST_F(Controller, FolderThatVanishesDuringTheInstallationEndsInAWorkingInstallation) {
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  server_->set_fault("chunks/*", fault("delay=1500"));
  emit actions().install(false, false);
  ASSERT_EQ(wait([&] { return ui().phase_text() == "Downloading…"; }), Wait::Met);
  fs::remove_all(install());
  server_->clear_faults();
  // Where the engine makes the folder again the installation completes; where it cannot, the
  // error page's Retry goes back to the install page, and installing again installs the build.
  ASSERT_EQ(
      wait([&] { return ui().screen() == Screen::DonePage || ui().screen() == Screen::ErrorPage; }),
      Wait::Met);
  if (ui().screen() == Screen::ErrorPage) {
    emit actions().retry();
    ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
    ASSERT_EQ(wait([&] { return !ui().busy(); }), Wait::Met);
    emit actions().install(false, false);
    ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  }
  stop();
  EXPECT_EQ(installed_build(install()), 1u);
  EXPECT_EQ(box_.run(dev({"--verify", "--dry-run"})).exit_code, 0);
}

TEST_F(Controller, HomeThatIsRelativeOrUnsetStillOpensTheInstallPage) {
  make_source(1);
  publish(1, "1.0.0");
  for (const char* home : {"relative/home", static_cast<const char*>(nullptr)}) {
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_NO_FATAL_FAILURE(start());
    send({Job::Boot{}});
    ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
    // Without a data folder the proposal is the running program's folder.
    EXPECT_EQ(ui().install_path().toStdString(), fs::path(KELVARO_BINARY_DIR "/tests").string());
    stop();
  }
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(Controller, InstallFolderThatIsNotUtf8IsInstalledAndShownWithReplacements) {
  const fs::path data = box_.root() / "data\xff";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  EXPECT_TRUE(ui().install_path().endsWith("/data\uFFFD/Kelvaro"));
  emit actions().install(true, true);
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_TRUE(fs::is_regular_file(data / "Kelvaro/kelvaro"));
  EXPECT_TRUE(logged(" | WARN | could not persist install_dir: "));
  EXPECT_TRUE(logged("is not valid UTF-8"));
  EXPECT_FALSE(fs::exists(data / "applications"));
}

TEST_F(Controller, ApplicationThatCannotBeStartedIsLoggedAndTheWindowCloses) {
  write_file(install() / "kelvaro", "not a program\n");
  fs::permissions(install() / "kelvaro", fs::perms(0644));
  ASSERT_NO_FATAL_FAILURE(start());
  emit actions().launch_app();
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_TRUE(logged(" | ERROR | launch " + (install() / "kelvaro").string() +
                     " failed: Permission denied (os error 13)\n"));
}

TEST_F(Controller, FolderThatCannotBeWrittenShowsTheAdministratorRightsErrorAndTheWindowStays) {
  make_source(1);
  publish(1, "1.0.0");
  // A file where a folder would go: no one can create the folder, not even root.
  write_file(box_.root() / "blocked", "a file");
  const fs::path target = box_.root() / "blocked/Kelvaro";
  ASSERT_NO_FATAL_FAILURE(start({"--target", target.string()}));
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::InstallPage), Wait::Met);
  std::vector<bool> shown;
  QObject watching;  // ends the connection with the test
  QObject::connect(&window_->window(), &QWindow::visibleChanged, &watching,
                   [&](bool v) { shown.push_back(v); });
  emit actions().install(true, true);
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "Could not obtain administrator rights.");
  // Hidden and shown again while the event loop ran on.
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  EXPECT_TRUE(window_->window().isVisible());
  const std::string log = log_text();
  const auto elevating =
      log.find(" | INFO | elevating for " + target.string() + ": relaunch with runas\n");
  const auto failed =
      log.find(" | ERROR | elevation failed: elevation not supported on this platform\n");
  ASSERT_NE(elevating, std::string::npos) << log;
  EXPECT_GT(failed, elevating);
  EXPECT_FALSE(logged("install: no manifest"));
}

TEST_F(Controller, PlacementWaitsForTheNativeWindowThenCentresIt) {
  auto made = UpdaterWindow::create();
  ASSERT_TRUE(made.has_value()) << made.error();
  std::unique_ptr<UpdaterWindow> window = std::move(*made);
  place_window_with_retry(*window);  // no native window yet: the timer takes over
  QTimer::singleShot(120, [&] { (void)window->show(); });
  const QRect screen = window->window().screen()->geometry();
  const QPoint centre(screen.x() + (screen.width() - window->window().frameGeometry().width()) / 2,
                      screen.y() + (screen.height() - 440) / 2);
  EXPECT_EQ(wait([&] { return window->window().framePosition() == centre; }), Wait::Met);

  // A window that goes while a retry is pending ends the retries quietly.
  auto again = UpdaterWindow::create();
  ASSERT_TRUE(again.has_value());
  place_window_with_retry(**again);
  again->reset();
  EXPECT_EQ(wait([] { return false; }, std::chrono::milliseconds(200)), Wait::TimedOut);
}

TEST_F(Controller, VerifyRepairsADamagedInstallationThenChecksAgain) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpToDatePage), Wait::Met);
  write_file(install() / "kelvaro", "damaged\n");
  writes_.clear();
  emit actions().verify_integrity();
  ASSERT_EQ(wait([&] {
              return logged("verify: repair complete") && ui().screen() == Screen::UpToDatePage &&
                     !ui().busy();
            }),
            Wait::Met);
  // Busy at once, the progress page next, then the check that ends on the up-to-date page.
  EXPECT_THAT(std::vector(writes_.begin(), writes_.begin() + 5),
              ElementsAre("busy=true", "phase_text=Preparing…", "progress_indeterminate=true",
                          "can_cancel=true", "screen=ProgressPage"));
  EXPECT_THAT(writes_, ::testing::Contains("screen=CheckingPage"));
  EXPECT_THAT(std::vector(writes_.end() - 2, writes_.end()),
              ElementsAre("screen=UpToDatePage", "busy=false"));
  // The repair's figures are gone once its download is over.
  const auto last_figures = std::find_if(writes_.rbegin(), writes_.rend(), [](const auto& w) {
    return w.starts_with("progress_text=");
  });
  ASSERT_NE(last_figures, writes_.rend());
  EXPECT_EQ(*last_figures, "progress_text=");
  EXPECT_TRUE(logged(" | INFO | verify: corrupt kelvaro\n"));
  EXPECT_EQ(read_file(install() / "kelvaro"), read_file(source() / "kelvaro"));
}

TEST_F(Controller, ResumeAcceptedUpdatesWithoutShowingTheOffer) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::ResumeAccepted{}});
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_EQ(std::find(writes_.begin(), writes_.end(), "screen=UpdateAvailablePage"), writes_.end());
  EXPECT_EQ(ui().done_version(), "1.1.0");
  EXPECT_TRUE(logged(" | INFO | resuming the accepted update after updater self-update\n"));
  EXPECT_EQ(installed_build(install()), 2u);
}

// A resumed process never showed the offer: Cancel still comes back to it, filled in.
TEST_F(Controller, CancelOfAResumedUpdateGoesBackToTheOffer) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(slow_down_update());
  send({Job::ResumeAccepted{}});
  ASSERT_EQ(wait([&] { return ui().phase_text() == "Downloading…" && ui().can_cancel(); }),
            Wait::Met);
  emit actions().cancel_job();
  ASSERT_EQ(wait_idle(Screen::UpdateAvailablePage), Wait::Met);
  EXPECT_FALSE(ui().busy());
  EXPECT_EQ(ui().installed_version(), "1.0.0");
  EXPECT_EQ(ui().latest_version(), "1.1.0");
  EXPECT_TRUE(ui().download_size_text().endsWith(" MB")) << ui().download_size_text().toStdString();
  ASSERT_NE(ui().release_note_rows(), nullptr);
  EXPECT_EQ(ui().release_note_rows()->rows().size(), 2u);

  server_->clear_faults();
  emit actions().accept_update();
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_EQ(installed_build(install()), 2u);
}

class Uninstall : public Controller, public ::testing::WithParamInterface<bool> {};

TEST_P(Uninstall, RemovesTheEntriesTheIconAndTheFolderAndTheDataOnlyWhenAsked) {
  const bool delete_all_data = GetParam();
  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts());
  for (const auto& file : {menu_entry(), desktop_shortcut(), icon()}) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
  }
  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  EXPECT_EQ(ui().install_path(), QString::fromStdString(install().string()));
  EXPECT_FALSE(ui().delete_all_data());
  writes_.clear();
  emit actions().uninstall(delete_all_data);
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_THAT(writes_, IsSupersetOf({"phase_text=Removing Kelvaro…", "screen=ProgressPage"}));
  EXPECT_FALSE(fs::exists(install()));
  for (const auto& file : {menu_entry(), desktop_shortcut(), icon()}) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  EXPECT_EQ(fs::exists(box_.config_json()), !delete_all_data);
  const std::string log = log_text();
  const auto menu_line = log.find(" | INFO | uninstall: removed shortcut " + menu_entry().string());
  const auto desktop_line =
      log.find(" | INFO | uninstall: removed shortcut " + desktop_shortcut().string());
  ASSERT_NE(menu_line, std::string::npos) << log;
  EXPECT_LT(menu_line, desktop_line);
  EXPECT_EQ(logged(" | INFO | uninstall: removing user data " +
                   (box_.config_home() / "Kelvaro").string() + "\n"),
            delete_all_data);
  EXPECT_TRUE(logged(" | INFO | uninstall: removing install tree " + install().string() + "\n"));
  EXPECT_TRUE(logged(" | INFO | uninstall complete; exiting (self-delete on exit)\n"));
}

INSTANTIATE_TEST_SUITE_P(DataBox, Uninstall, ::testing::Bool());

// Root's window, started with the HOME of another user who has no installation yet (sudo -E),
// installs with both shortcuts: all it makes under that home (the install folder and what it
// holds, the configuration, the entries and the icon) is that user's, so that the user's own
// runs can update and remove it.
TEST_F(Controller, RootsInstallationUnderAnotherUsersHomeIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make entries under another user's home";
  fs::create_directories(box_.home());
  ASSERT_NO_FATAL_FAILURE(give_home_to_nobody());
  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts());
  ASSERT_TRUE(fs::is_regular_file(install() / "kelvaro"));
  ASSERT_TRUE(fs::is_regular_file(menu_entry()));
  std::string not_theirs;
  for (const auto& entry : fs::recursive_directory_iterator(box_.home())) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != nobody_uid ||
        st.st_gid != nobody_uid) {
      not_theirs += entry.path().lexically_relative(box_.home()).string() + "\n";
    }
  }
  EXPECT_EQ(not_theirs, "");
}

// A folder of the home that leads into a folder of another user's, for root's window under that
// home: the folder, relative to HOME, whose folder it leads into, and whether that folder stands
// in its place rather than a link that leads there.
struct AwayFolder {
  const char* name;
  const char* folder;
  uid_t owner;
  bool in_place;
};

void PrintTo(const AwayFolder& folder, std::ostream* out) {
  *out << folder.name;
}

class UnderAnotherUsersHome : public Controller,
                              public ::testing::WithParamInterface<AwayFolder> {};

// Whether `path` is `folder` or lies in it, by their names.
bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// Root's window, started with the HOME of another user (sudo -E), installs with both shortcuts
// into a folder of that user's and removes the installation with all data: nothing in the folder
// of another user's where the home leads is created, changed or removed, one warning names each
// piece left out there, and every other piece is written as the user's and removed again.
TEST_P(UnderAnotherUsersHome, RootsWindowLeavesTheFolderOfAnotherUserAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run under another user's home";
  const AwayFolder& c = GetParam();
  const fs::path leading = box_.home() / c.folder;
  const fs::path away = c.in_place ? leading : box_.root() / "away";
  fs::create_directories(leading.parent_path());
  if (!c.in_place) fs::create_symlink(away, leading);
  ASSERT_NO_FATAL_FAILURE(give_home_to_nobody());
  fill_as_users(away, c.owner);
  const Survey before = survey_with_owners(away);
  const std::string whose =
      fmt::format("belongs to uid {}, not to the home's owner (uid {})", c.owner, nobody_uid);
  const fs::path target = box_.home() / "Apps/Kelvaro";

  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts({"--target", target.string()}));
  EXPECT_EQ(describe_difference(before, survey_with_owners(away)), "");
  EXPECT_TRUE(fs::is_regular_file(target / "kelvaro"));
  for (const auto& piece : {box_.config_json(), menu_entry(), desktop_shortcut(), icon()}) {
    SCOPED_TRACE(piece);
    const auto warned = warnings_with(fmt::format("not writing {}: ", piece.string()));
    if (!lies_in(piece, leading)) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      struct stat st {};
      ASSERT_EQ(::lstat(piece.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, nobody_uid);
      continue;
    }
    // The configuration is saved more than once; each entry and the icon are left out once.
    if (warned.empty()) {
      ADD_FAILURE() << "no warning\n" << log_text();
      continue;
    }
    if (piece != box_.config_json()) {
      EXPECT_EQ(warned.size(), 1u) << log_text();
    }
    EXPECT_NE(warned.front().find(whose), std::string::npos) << warned.front();
  }

  ASSERT_NO_FATAL_FAILURE(remove_with_all_data());
  EXPECT_EQ(describe_difference(before, survey_with_owners(away)), "");
  EXPECT_FALSE(fs::exists(target));
  for (const auto& piece :
       {menu_entry(), desktop_shortcut(), icon(), box_.config_home() / "Kelvaro"}) {
    SCOPED_TRACE(piece);
    const auto warned = warnings_with(fmt::format("not removing {}: ", piece.string()));
    if (!lies_in(piece, leading)) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      EXPECT_FALSE(fs::exists(fs::symlink_status(piece)));
      continue;
    }
    EXPECT_EQ(warned.size(), 1u) << log_text();
    if (!warned.empty()) {
      EXPECT_NE(warned.front().find(whose), std::string::npos) << warned.front();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnderAnotherUsersHome,
    ::testing::Values(AwayFolder{"ConfigToRoots", ".config", 0, false},
                      AwayFolder{"ConfigToAThirdUsers", ".config", third_uid, false},
                      AwayFolder{"DataToRoots", ".local/share", 0, false},
                      AwayFolder{"DataToAThirdUsers", ".local/share", third_uid, false},
                      AwayFolder{"DesktopToRoots", "Desktop", 0, false},
                      AwayFolder{"DesktopToAThirdUsers", "Desktop", third_uid, false},
                      AwayFolder{"MenuToRoots", ".local/share/applications", 0, false},
                      AwayFolder{"MenuToAThirdUsers", ".local/share/applications", third_uid,
                                 false},
                      AwayFolder{"IconsToRoots", ".local/share/icons", 0, false},
                      AwayFolder{"IconsToAThirdUsers", ".local/share/icons", third_uid, false},
                      AwayFolder{"RootsMenuFolder", ".local/share/applications", 0, true},
                      AwayFolder{"RootsDataFolder", ".config/Kelvaro", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Root's window under the HOME of another user whose folders are that user's own links (absolute,
// relative, a link to a link, and one to a folder of the user's outside the home): the
// configuration, the entries and the icon are written where the links lead, as the user's, and
// removed from there with all data, with no warning; the links stay.
TEST_F(Controller, RootsWindowUnderAnotherUsersHomeFollowsThatUsersOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run under another user's home";
  const fs::path home = box_.home();
  const fs::path outside = box_.root() / "the user's icons";
  for (const fs::path& folder : {home / "dotfiles/config", home / "dotfiles/share",
                                 home / "dotfiles/desktop", home / ".local", outside}) {
    fs::create_directories(folder);
  }
  const std::pair<fs::path, fs::path> links[] = {
      {home / ".config", home / "dotfiles/config"},
      {home / ".local/share", "../dotfiles/share"},
      {home / "Desktop", "desktop-link"},
      {home / "desktop-link", home / "dotfiles/desktop"},
      {home / "dotfiles/share/icons", outside},
  };
  for (const auto& [link, to] : links) fs::create_symlink(to, link);
  ASSERT_NO_FATAL_FAILURE(give_home_to_nobody());
  ASSERT_EQ(::chown(outside.c_str(), nobody_uid, nobody_uid), 0);
  const fs::path target = home / "Apps/Kelvaro";

  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts({"--target", target.string()}));
  for (const fs::path& written :
       {home / "dotfiles/config/Kelvaro/updater/config.json",
        home / "dotfiles/share/applications/kelvaro.desktop",
        home / "dotfiles/desktop/kelvaro.desktop", outside / "hicolor/128x128/apps/kelvaro.png"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(written.c_str(), &st), 0) << written;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << written;
    EXPECT_EQ(st.st_uid, nobody_uid) << written;
  }
  EXPECT_NE(read_file(menu_entry()).find("\nIcon=" + icon().string() + "\n"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(remove_with_all_data());
  EXPECT_FALSE(fs::exists(target));
  for (const fs::path& gone :
       {home / "dotfiles/config/Kelvaro", home / "dotfiles/share/applications/kelvaro.desktop",
        home / "dotfiles/desktop/kelvaro.desktop", outside / "hicolor/128x128/apps/kelvaro.png"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const auto& [link, to] : links) EXPECT_EQ(fs::read_symlink(link), to);
  EXPECT_EQ(warnings_with(""), std::vector<std::string>{});
}

TEST_F(Controller, UninstallStoppedPartWayKeepsTheApplicationSoThatItCanBeRunAgain) {
  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts());
  // A file of the installation that cannot go (a mount point stays busy): the removal stops
  // there, after its retries.
  write_file(box_.root() / "other.pak", "not ours\n");
  auto held =
      std::make_unique<BindMount>(box_.root() / "other.pak", install() / "resources/app.pak");
  if (!held->ok()) GTEST_SKIP() << "bind-mounting a file needs privileges";
  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  emit actions().uninstall(false);
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_TRUE(
      logged(" | ERROR | uninstall failed: remove " + (install() / "resources/app.pak").string()))
      << log_text();
  // What the mount point covers stays, and so do the marks of the installation.
  EXPECT_EQ(read_file(box_.root() / "other.pak"), "not ours\n");
  EXPECT_TRUE(fs::is_regular_file(install() / "kelvaro"));
  EXPECT_TRUE(fs::is_directory(install() / ".kelva-update"));

  held.reset();
  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  emit actions().uninstall(false);
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_FALSE(fs::exists(install()));
}

// The folder's owner gave the lock file a second name, that of a file of root's, before root's
// window removed the installation: the removal sets the lock aside and leaves that file as it
// was.
TEST_F(Controller, UninstallLeavesAFileLinkedAsTheLockAsItWas) {
  if (const auto why = cannot_link_as_another_user(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts());
  for (fs::path up = install(); up != box_.root().parent_path(); up = up.parent_path()) {
    fs::permissions(up, fs::perms(0755));
  }
  (void)give_tree_to(install(), nobody_uid, nobody_gid);
  const fs::path victim = box_.root() / "etc/secret";
  write_file(victim, "root's own\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  const fs::path lock = install() / ".kelva-update" / folder_lock_name;
  fs::remove(lock);
  ASSERT_TRUE(link_as(nobody_uid, victim, lock));

  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  emit actions().uninstall(false);
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_TRUE(
      logged(fmt::format(" | WARN | lock file {} has 2 links; setting it aside\n", lock.string())))
      << log_text();
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(victim), "root's own\n");
}

TEST_F(Controller, UninstallNeverRemovesAFolderThatIsNotAnInstallation) {
  // A --target naming some other folder: nothing of it, and none of the user's data, goes.
  const fs::path folder = box_.root() / "documents";
  write_file(folder / "letter.txt", "keep me\n");
  write_file(box_.config_json(), "{}\n");
  ASSERT_NO_FATAL_FAILURE(start({"--target", folder.string()}, /*removal=*/true));
  send({Job::StartUninstall{}});
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "No Kelvaro installation was found, so nothing was removed.");
  EXPECT_TRUE(logged(" | ERROR | uninstall failed: --target " + folder.string() +
                     " is not a Kelvaro install (no kelvaro)\n"))
      << log_text();
  // Even a removal asked for without the page removes nothing.
  emit actions().uninstall(true);
  ASSERT_TRUE(wait([&] { return logged("uninstall failed: no installation found\n"); }) ==
              Wait::Met);
  EXPECT_EQ(read_file(folder / "letter.txt"), "keep me\n");
  EXPECT_EQ(read_file(box_.config_json()), "{}\n");
}

// Started for removal without --target: the configured installation is the one named and
// removed, not the default folder, and the data box names the folder it really removes.
TEST_F(Controller, RemovalTakesTheConfiguredInstallationAndNamesTheRealDataFolder) {
  const fs::path custom = box_.root() / "custom/Kelvaro";
  const fs::path settings = box_.root() / "settings";
  ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
  write_file(custom / "kelvaro", "local binary\n");
  write_file(install() / "kelvaro", "another copy\n");
  write_file(install() / "notes.txt", "keep\n");
  write_file(settings / "Kelvaro/updater/config.json",
             "{\"install_dir\": \"" + custom.string() + "\"}\n");
  LogFile::close();
  open_log_file_in(box_.root() / "logs");
  ASSERT_NO_FATAL_FAILURE(start({}, /*removal=*/true));
  EXPECT_EQ(ui().screen(), Screen::UninstallPage);
  EXPECT_EQ(ui().install_path(), QString::fromStdString(custom.string()));
  EXPECT_EQ(ui().data_dir_text(), QString::fromStdString((settings / "Kelvaro").string()));
  emit actions().uninstall(true);
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  EXPECT_TRUE(logged(" | INFO | uninstall: removing install tree " + custom.string() + "\n"))
      << log_text();
  EXPECT_FALSE(fs::exists(custom));
  EXPECT_FALSE(fs::exists(settings / "Kelvaro"));
  EXPECT_EQ(read_file(install() / "kelvaro"), "another copy\n");
  EXPECT_EQ(read_file(install() / "notes.txt"), "keep\n");
}

// Started for removal with nothing installed: the error page says so, and nothing goes.
TEST_F(Controller, RemovalWithoutAnInstallationRemovesNothing) {
  write_file(box_.config_json(), "{}\n");
  write_file(menu_entry(), "[Desktop Entry]\n");
  ASSERT_NO_FATAL_FAILURE(start({}, /*removal=*/true));
  EXPECT_EQ(ui().data_dir_text(), "~/.config/Kelvaro");
  send({Job::StartUninstall{}});
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_EQ(ui().error_message(), "No Kelvaro installation was found, so nothing was removed.");
  EXPECT_TRUE(logged(" | ERROR | uninstall failed: Kelvaro install not found")) << log_text();
  EXPECT_EQ(read_file(menu_entry()), "[Desktop Entry]\n");
  EXPECT_EQ(read_file(box_.config_json()), "{}\n");
}

// The removal takes what the installation owns and leaves the user's own file, and its folder,
// exactly as they were.
TEST_F(Controller, RemovalKeepsWhatItDidNotInstall) {
  ASSERT_NO_FATAL_FAILURE(install_with_both_shortcuts());
  write_file(install() / "exports/chat.txt", "the user's export\n");
  emit actions().start_uninstall();
  ASSERT_EQ(wait_screen(Screen::UninstallPage), Wait::Met);
  emit actions().uninstall(false);
  EXPECT_EQ(wait([] { return false; }), Wait::Quit);
  const Survey left = survey(install());
  EXPECT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
  EXPECT_EQ(left.at("exports/chat.txt"), "file 644 the user's export\n");
  EXPECT_TRUE(left.at("exports").starts_with("dir "));
  EXPECT_TRUE(logged(" | WARN | uninstall: kept " + install().string() +
                     " with what Kelvaro did not install: exports\n"))
      << log_text();
  for (const auto& file : {menu_entry(), desktop_shortcut(), icon()}) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
}

// A home folder that holds a file named kelvaro, named by config.json: the removal finds no
// installation in it, says why, and removes nothing, with the data box ticked or not.
TEST_F(Controller, RemovalNeverTakesTheHomeFolder) {
  write_file(box_.home() / "kelvaro", "the application, downloaded here\n");
  write_file(box_.home() / "Documents/letter.txt", "keep me\n");
  write_file(box_.config_json(), "{\"install_dir\": \"" + box_.home().string() + "\"}\n");
  const Survey before = survey(box_.home());
  ASSERT_NO_FATAL_FAILURE(start({}, /*removal=*/true));
  send({Job::StartUninstall{}});
  ASSERT_EQ(wait_screen(Screen::ErrorPage), Wait::Met);
  EXPECT_TRUE(logged(" | ERROR | uninstall failed: " + box_.home().string() +
                     " cannot hold a Kelvaro installation: it is the home folder or a folder "
                     "above it\n"))
      << log_text();
  emit actions().uninstall(true);
  ASSERT_EQ(wait([&] { return logged("uninstall failed: no installation found\n"); }), Wait::Met);
  EXPECT_EQ(describe_difference(before, survey(box_.home())), "");
}

// "Change…" to an empty folder during an update: the update installs the whole build there,
// and that folder is the one the next start finds, up to date.
TEST_F(Controller, AnUpdateIntoAnotherFolderIsTheNextStartsFolder) {
  ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2());
  const Survey build1 = survey(install());
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpdateAvailablePage), Wait::Met);
  const auto choose = [&](const fs::path& folder) {
    emit actions().choose_folder();
    ASSERT_EQ(wait([] { return open_folder_dialog() != nullptr; }), Wait::Met);
    open_folder_dialog()->setDirectory(QString::fromStdString(folder.string()));
    static_cast<QDialog*>(open_folder_dialog())->accept();
  };
  // The home folder is refused by name, and the offer stays for the folder it was.
  choose(box_.home());
  ASSERT_EQ(wait([&] { return ui().source_tree_dialog_open(); }), Wait::Met);
  EXPECT_EQ(ui().folder_refusal_text().toStdString(),
            "The folder " + box_.home().string() +
                " can't hold a Kelvaro installation: it is a home or system folder, or it "
                "holds Kelvaro's settings. Choose another folder.");
  EXPECT_EQ(ui().install_path(), QString::fromStdString(install().string()));
  ui().set_source_tree_dialog_open(false);
  const fs::path other = box_.root() / "Other";
  fs::create_directories(other);
  choose(other);
  ASSERT_EQ(wait([&] {
              return ui().screen() == Screen::UpdateAvailablePage &&
                     ui().install_path() == QString::fromStdString(other.string());
            }),
            Wait::Met);
  emit actions().accept_update();
  ASSERT_EQ(wait_screen(Screen::DonePage), Wait::Met);
  EXPECT_NE(read_file(box_.config_json()).find("\"install_dir\": \"" + other.string() + "\""),
            std::string::npos)
      << read_file(box_.config_json());
  EXPECT_EQ(describe_difference(survey(source()), survey(other, {".kelva-update"})), "");
  EXPECT_EQ(describe_difference(build1, survey(install())), "");

  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpToDatePage), Wait::Met);
  EXPECT_EQ(ui().installed_build(), 2);
}

// The first item below root with this objectName (Loader items included).
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  if (root == nullptr || root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

// The feed's texts on the update page are text: markup in a summary or a date shows as
// written and loads nothing from the address it names; the notes' long code lines, fenced or
// indented, wrap inside their row.
TEST_F(Controller, FeedTextsShowAsWrittenLoadNothingAndLongCodeWraps) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  make_source(2);
  const std::string tag = "<img src=\"" + server_->base_url() + "/probe.png\">";
  std::string code = "kelvaro";
  for (int i = 0; i < 40; ++i) code += " --option-" + std::to_string(i) + "=value";
  const std::string notes = "```\n" + code + "\n```\n\n    " + code + "\n";
  ReleaseOptions options;
  options.build = 2;
  options.version = "1.1.0";
  options.date = "<b>2026</b>" + tag;
  options.notes = ReleaseNotes{{tag + "<b>Быстрее</b>", tag + "<b>Faster</b>"}, {notes, notes}};
  ASSERT_TRUE(publish_release(source(), tree(), options, *key_).has_value());
  ASSERT_NO_FATAL_FAILURE(start());
  send({Job::Boot{}});
  ASSERT_EQ(wait_screen(Screen::UpdateAvailablePage), Wait::Met);
  QQuickItem* page = window_->window().contentItem();
  ASSERT_EQ(wait([&] { return find_item(page, "ReleaseNoteBody") != nullptr; }), Wait::Met);
  QQuickItem* summary = find_item(page, "ReleaseNoteSummary");
  QQuickItem* date = find_item(page, "release_note_date");
  ASSERT_NE(summary, nullptr);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(summary->property("text").toString().toStdString(), tag + "<b>Faster</b>");
  EXPECT_EQ(date->property("text").toString().toStdString(), "<b>2026</b>" + tag);
  EXPECT_EQ(summary->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_EQ(date->property("textFormat").toInt(), int(Qt::PlainText));
  QQuickItem* body = find_item(page, "ReleaseNoteBody");
  EXPECT_LE(body->property("contentWidth").toReal(), body->width() + 0.5);
  // Each of the two code lines over several lines of the 12 px body.
  EXPECT_GT(body->height(), 6 * 12);
  // Time for any picture request to reach the server: none does.
  wait([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(server_->count("probe.png"), 0u);
}

TEST_F(Controller, OnlyWebLinksAndTheInstallFolderReachTheOpener) {
  // The desktop's opener, replaced by one that records its arguments.
  const fs::path opened = box_.root() / "opened";
  write_file(box_.root() / "bin/xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(box_.root() / "bin/xdg-open", fs::perms(0755));
  ::setenv("PATH", (box_.root() / "bin").string().append(":/usr/bin:/bin").c_str(), 1);
  make_bare_install();
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char* url :
       {"file:///etc/passwd", "--help", "javascript:alert(1)", "/usr/bin/xterm", "https://",
        "https://kelvaro.example/a b", "https://kelvaro.example/about"}) {
    emit actions().open_url(QString::fromUtf8(url));
  }
  const auto lines = [&] {
    if (!fs::exists(opened)) return std::ptrdiff_t{0};
    const std::string text = read_file(opened);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_EQ(wait([&] { return lines() == 1; }), Wait::Met);
  emit actions().open_install_folder();
  ASSERT_EQ(wait([&] { return lines() == 2; }), Wait::Met);
  EXPECT_EQ(read_file(opened), "https://kelvaro.example/about\n" + install().string() + "\n");
}

}  // namespace
}  // namespace kelvaro::test
