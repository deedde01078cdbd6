// The built updater's window under a private X server and its own session bus while several
// screen-reader clients (atspi-walker, a process each) read its whole accessibility tree
// without pause: a user takes it through its pages, dialogs, menu and languages, and the
// window must outlive every read of a node whose item is going or gone.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/atspi_reader.h"
#include "tests/e2e/window_fixture.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

constexpr int readers = 3;
constexpr int rounds = 4;
constexpr int title_bar_y = 20;
// Two points on the menu button (x 473 to 505): xdotool's synchronous move waits for a move
// that never comes when the pointer is there already.
constexpr int menu_x[] = {481, 497};
constexpr int language_x = 450;  // the language switch, 434 to 466
// The language list's rows, under the switch: Russian, then English.
constexpr int language_row_x = 391;
constexpr int russian_row_y = 61;
constexpr int english_row_y = 95;

class BusyReaders : public AccessibleWindowSession {
 protected:
  void SetUp() override {
    AccessibleWindowSession::SetUp();
    if (IsSkipped()) return;
    // In the sanitizer build freed memory is zeroed, so that a freed object read inside Qt,
    // which the sanitizer does not watch, crashes at once and not only once it is reused.
    box_.env()["ASAN_OPTIONS"] = "max_free_fill_size=65536:free_fill_byte=0";
  }

  // A required update whose notes hold a link, in both languages, and whose download takes
  // seconds: each of its many chunks is held back.
  void offer_required_update_with_linked_notes() {
    ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2(24 << 20, [](ReleaseOptions& options) {
      options.critical = true;
      options.notes->notes = {"- **Новое:** чаты, [подробнее](https://kelvaro.app/notes)",
                              "- **New:** chats open at once, [more](https://kelvaro.app/notes)"};
    }));
    auto slow = parse_fault_rule("delay=1000");
    ASSERT_TRUE(slow.has_value()) << slow.error();
    server_->set_fault("chunks/*", *slow);
  }

  // The window's text in the language it shows now.
  std::string tr(std::string_view english) const {
    for (const TextPair& pair : ui_text_pairs) {
      if (pair.english == english) return std::string(russian_ ? pair.russian : pair.english);
    }
    ADD_FAILURE() << "no such text: " << english;
    return {};
  }

  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"windowfocus", "--sync", window_, "key", "--delay", "50"};
    args.insert(args.end(), names.begin(), names.end());
    const auto r = tool("/usr/bin/xdotool", args);
    // The window failing to take the keys is the window going away.
    ASSERT_EQ(r.exit_code, 0) << r.err << how_the_window_is(std::chrono::seconds(60));
  }

  // Waits until the focus is on the named control.
  void focus_on(std::string_view english) {
    const std::string name = tr(english);
    ASSERT_TRUE(reader_.wait_focus(name).has_value())
        << "no focus on '" << name << "'" << how_the_window_is();
  }

  // What became of the window's process, for the failures' messages: when it has ended, or
  // ends within `grace`, how, and the end of what it wrote to standard error (where a
  // sanitizer reports).
  std::string how_the_window_is(std::chrono::seconds grace = std::chrono::seconds(0)) {
    if (!window_child_) return "; the updater runs";
    const auto deadline = std::chrono::steady_clock::now() + grace;
    siginfo_t info{};
    const auto ended = [&] {
      return ::waitid(P_PID, static_cast<id_t>(window_child_->pid()), &info,
                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == window_child_->pid();
    };
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= deadline) return "; the updater runs";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string err = window_child_->wait().err;
    const std::string how = info.si_code == CLD_EXITED
                                ? fmt::format("exited with code {}", info.si_status)
                                : fmt::format("was killed by signal {}", info.si_status);
    constexpr std::size_t tail = 8000;
    return fmt::format("; the updater {}; the end of its standard error:\n{}", how,
                       err.substr(err.size() - std::min(err.size(), tail)));
  }

  void switch_language() {
    click(language_x, title_bar_y);
    russian_ = !russian_;
    click(language_row_x, russian_ ? russian_row_y : english_row_y);
  }

  // A user's round from the offer: Skip refused by the required update's dialog, the menu
  // twice, the language switched on every other round (the notes are built anew), Update, and
  // Cancel during the download, back to the offer.
  void round(int n) {
    ASSERT_NO_FATAL_FAILURE(keys({"shift+Tab", "Return"}));  // Skip
    ASSERT_TRUE(reader_.wait_for([](const AccessibleNode& node) {
      return node.role == "alert" && node.showing;
    })) << how_the_window_is();
    ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));
    ASSERT_NO_FATAL_FAILURE(focus_on("Skip"));
    for (const int x : menu_x) {
      click(x, title_bar_y);
      ASSERT_NO_FATAL_FAILURE(focus_on("Close"));
      ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));
      ASSERT_NO_FATAL_FAILURE(focus_on("Skip"));
    }
    if (n % 2 == 1) {
      switch_language();
      ASSERT_NO_FATAL_FAILURE(focus_on("Skip"));
    }
    ASSERT_NO_FATAL_FAILURE(keys({"Tab", "Return"}));  // Update
    ASSERT_NO_FATAL_FAILURE(focus_on("Cancel"));
    ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
    ASSERT_NO_FATAL_FAILURE(focus_on("Update"));
  }

  std::optional<Child> window_child_;
  AtspiReader reader_;
  bool russian_ = false;
};

// Three readers walk the whole tree, the nodes of the last walk first, while a user takes a
// required update with linked notes through its dialog, the menu, language switches and
// Update then Cancel for several rounds, and then to its done page: the window answers to the
// end, and closes as it should.
TEST_F(BusyReaders, TheWindowOutlivesReadersWalkingItThroughEveryPageChange) {
  ASSERT_NO_FATAL_FAILURE(offer_required_update_with_linked_notes());
  Child& window = window_child_.emplace(box_.start(dev({"--lang", "en"})));
  ASSERT_FALSE(find_window(window).empty());
  const pid_t pid = window_pid();
  ASSERT_TRUE(reader_.find_application(pid)) << "no accessible application";
  std::vector<Child> walkers;
  for (int i = 0; i < readers; ++i) {
    walkers.push_back(
        box_.start_with_output_files({std::to_string(pid)}, KELVARO_ATSPI_WALKER_PATH));
  }

  ASSERT_NO_FATAL_FAILURE(focus_on("Update"));
  for (int n = 0; n < rounds; ++n) ASSERT_NO_FATAL_FAILURE(round(n)) << "round " << n;
  server_->clear_faults();
  ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
  ASSERT_NO_FATAL_FAILURE(focus_on("Launch Kelvaro"));

  for (Child& walker : walkers) {
    ::kill(walker.pid(), SIGTERM);
    const auto r = walker.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::ContainsRegex("^walks [1-9]")) << r.out;
  }
  ASSERT_NO_FATAL_FAILURE(keys({"Tab"}));
  ASSERT_NO_FATAL_FAILURE(focus_on("Close"));
  ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
  const auto r = window.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace kelvaro::test
