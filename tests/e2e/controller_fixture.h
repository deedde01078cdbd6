#pragma once
// The window's controller in this process: the real window on Qt's offscreen platform, the
// worker on a thread of the test (joined at the end), and a release of the release builder on
// the test server. Every change of the window's UiState is recorded in order.

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include "app/gui_state.h"
#include "app/jobs.h"
#include "app/log_file.h"
#include "app/ui/run_gui.h"
#include "app/ui/ui_post.h"
#include "base/args.h"
#include "base/log.h"
#include "tests/e2e/release_fixture.h"
#include "tests/support/env_fixture.h"
#include "window/ui_actions.h"
#include "window/ui_state.h"
#include "window/updater_window.h"

namespace kelvaro::test {

using Screen = UiState::Screen;

// Every UiState property, for the write log.
#define KELVARO_UI_STATE_PROPERTIES(X)                                                           \
  X(menu_open)                                                                                   \
  X(own_version_text)                                                                            \
  X(data_dir_text)                                                                               \
  X(busy)                                                                                        \
  X(started_standalone) X(can_cancel) X(channel_index) X(channels) X(update_required)            \
      X(required_dialog_open) X(source_tree_dialog_open) X(source_tree_path) X(done_version)     \
          X(download_size_text) X(error_message) X(release_note_rows) X(install_path)            \
              X(installed_build) X(installed_version) X(language_index) X(latest_build)          \
                  X(latest_version) X(no_releases) X(admin_dialog_open) X(fallback_install_path) \
                      X(progress_indeterminate) X(progress) X(delete_all_data) X(screen)         \
                          X(desktop_shortcut) X(start_menu_shortcut) X(progress_text)            \
                              X(phase_text)

class ControllerFixture : public ReleaseFixture {
 protected:
  // How a wait ended.
  enum class Wait { Met, Quit, TimedOut };

  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
  }

  void SetUp() override {
    ReleaseFixture::SetUp();
    // The sandbox's folders go with the test: the next test must not find them in use.
    std::vector<std::string> names{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_DESKTOP_DIR"};
    for (const auto& [name, value] : box_.env()) names.push_back(name);
    saved_env_.emplace(names);
    for (const auto& [name, value] : box_.env()) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    LogFile::close();
    open_log_file_in(box_.root() / "logs");
  }

  void TearDown() override {
    stop();
    LogFile::close();
    saved_env_.reset();
    ReleaseFixture::TearDown();
  }

  // Builds the start-up state from the arguments (plus the development node), makes and shows
  // the window, wires it and starts the worker.
  void start(std::vector<std::string> extra = {}, bool removal = false) {
    args_ = dev(std::move(extra));
    auto options = Args::parse(args_);
    ASSERT_TRUE(options.has_value()) << options.error();
    auto state = boot_state(*options, args_, removal);
    ASSERT_TRUE(state.has_value()) << state.error();
    if (auto pid = options->get_u32("parent-pid"); pid && *pid) state->parent_pid = *pid;
    state_ = std::make_unique<GuiState>(std::move(*state));

    auto window = UpdaterWindow::create();
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = std::move(*window);
    UiPoster::open();
    record_writes();
    init_window_state(*window_, *state_, removal);
    set_ui_language(*window_, language_is_russian.load());
    auto [sender, receiver] = JobChannel::create();
    wire_ui_callbacks(*window_, sender, state_->cancel);
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
    weak_ = window_->make_weak();
    worker_ = std::thread([this] { ui_worker_loop(*state_, *receiver_, weak_); });
    ASSERT_TRUE(window_->show().has_value());
    writes_.clear();
  }

  // Drops the window and the senders, so the worker ends after its job, and joins it.
  void stop() {
    window_.reset();
    sender_.reset();
    if (worker_.joinable()) worker_.join();
  }

  void send(Job job) { sender_->send(std::move(job)); }
  UiState& ui() { return window_->ui_state(); }
  UiActions& actions() { return window_->ui_actions(); }

  // Runs the application's event loop (the one the window's quit ends) until the condition
  // holds, the window quits the loop, or the limit.
  Wait wait(const std::function<bool()>& condition,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (condition()) return Wait::Met;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (condition()) QCoreApplication::exit(1);
    });
    poll.start(5);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    deadline.start(limit);
    switch (QApplication::exec()) {
      case 0:
        return Wait::Quit;
      case 1:
        return Wait::Met;
      default:
        return Wait::TimedOut;
    }
  }
  Wait wait_screen(Screen screen) {
    return wait([&] { return ui().screen() == screen; });
  }
  // The screen shown and every job sent through the window's handlers ended.
  Wait wait_idle(Screen screen) {
    return wait([&] { return ui().screen() == screen && !ui().busy(); });
  }

  std::string log_text() const { return read_file(box_.root() / "logs/updater.log"); }
  bool logged(const std::string& line) const { return log_text().find(line) != std::string::npos; }

  // The writes recorded since the last clear, as "name=value".
  std::vector<std::string> writes_;

  std::unique_ptr<UpdaterWindow> window_;

 private:
  void record_writes() {
    UiState* s = &window_->ui_state();
#define KELVARO_RECORD(name)                                            \
  QObject::connect(s, &UiState::name##_changed, s, [this, s] {          \
    writes_.push_back(std::string(#name) + "=" + property_text(#name)); \
  });
    KELVARO_UI_STATE_PROPERTIES(KELVARO_RECORD)
#undef KELVARO_RECORD
  }

  std::string property_text(const char* name) {
    const QVariant value = window_->ui_state().property(name);
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? "true" : "false";
    if (value.typeId() == QMetaType::QStringList)
      return value.toStringList().join(",").toStdString();
    if (value.canConvert<QObject*>() && value.value<QObject*>() != nullptr) {
      return "rows";
    }
    return value.toString().toStdString();
  }

  std::optional<SavedEnv> saved_env_;
  std::vector<std::string> args_;
  std::unique_ptr<GuiState> state_;
  std::optional<JobChannel::Sender> sender_;
  std::optional<JobChannel::Receiver> receiver_;
  WindowWeak weak_;
  std::thread worker_;
};

}  // namespace kelvaro::test
