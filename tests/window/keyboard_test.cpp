// The window by keyboard: Escape closes what lies on top, Return presses the page's main
// button, Tab walks the title bar and the page's controls with a visible focus ring; and the menu's
// job actions rest while a job runs. Pictures of the new states go to build/artifacts/window/.

#include <QSignalSpy>
#include <QTest>

#include "tests/window/window_fixture.h"

namespace kelvaro::test {
namespace {

class KeyboardTest : public BothLanguagesTest {
 protected:
  void SetUp() override {
    BothLanguagesTest::SetUp();
    if (HasFatalFailure()) return;
    window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, KeyboardTest, ::testing::Values("en", "ru"));

TEST_P(KeyboardTest, EscapeClosesEachPopupTheMenuAndEachDialog) {
  int skips = 0;
  actions().set_handler(&UiActions::skip_anyway, [&] { ++skips; });
  click_item("language_button");
  ASSERT_TRUE(shown("LanguagePopupRow_0"));
  press(Qt::Key_Escape);
  EXPECT_FALSE(shown("LanguagePopupRow_0"));

  state().set_channels({"stable", "beta", "nightly", "test"});
  state().set_screen(Screen::UpToDatePage);
  settle();
  click_item("channel_touch");
  ASSERT_TRUE(shown("ChannelPopupRow_0"));
  press(Qt::Key_Escape);
  EXPECT_FALSE(shown("ChannelPopupRow_0"));

  const struct {
    void (UiState::*open)(bool);
    bool (UiState::*is_open)() const;
  } layers[] = {
      {&UiState::set_menu_open, &UiState::menu_open},
      {&UiState::set_required_dialog_open, &UiState::required_dialog_open},
      {&UiState::set_admin_dialog_open, &UiState::admin_dialog_open},
      {&UiState::set_source_tree_dialog_open, &UiState::source_tree_dialog_open},
  };
  for (const auto& layer : layers) {
    (state().*layer.open)(true);
    press(Qt::Key_Escape);
    EXPECT_FALSE((state().*layer.is_open)());
  }
  // The menu over a dialog goes first, as it lies on top.
  state().set_admin_dialog_open(true);
  state().set_menu_open(true);
  press(Qt::Key_Escape);
  EXPECT_FALSE(state().menu_open());
  EXPECT_TRUE(state().admin_dialog_open());
  press(Qt::Key_Escape);
  EXPECT_FALSE(state().admin_dialog_open());
  EXPECT_EQ(skips, 0);  // closing is the backdrop's click: no callback
}

TEST_P(KeyboardTest, ReturnPressesTheMainButtonAndTabWalksThePage) {
  std::vector<std::string> calls;
  actions().set_handler(&UiActions::install, [&](bool menu, bool desktop) {
    calls.push_back(std::string("install ") + (menu ? "1" : "0") + (desktop ? "1" : "0"));
  });
  actions().set_handler(&UiActions::choose_folder, [&] { calls.push_back("choose_folder"); });
  state().set_install_path("/home/user/.local/share/Kelvaro");
  state().set_screen(Screen::InstallPage);
  settle();
  press(Qt::Key_Return);
  EXPECT_EQ(calls, std::vector<std::string>{"install 11"});
  // With a dialog open, Return presses the dialog's default button, not Install; while busy,
  // Enter presses nothing.
  state().set_admin_dialog_open(true);
  press(Qt::Key_Return);
  state().set_admin_dialog_open(false);
  state().set_busy(true);
  press(Qt::Key_Enter);
  state().set_busy(false);
  EXPECT_EQ(calls.size(), 1u);

  // The title bar's controls, then the folder field (so that the path is heard), Browse…, the
  // two options, Install, in the page's order.
  const char* order[] = {"language_button",      "menu_button",         "minimize_button",
                         "close_button",         "install_folder_field", "browse_button",
                         "start_menu_checkbox", "desktop_checkbox",     "install_button"};
  for (const char* name : order) {
    press(Qt::Key_Tab);
    EXPECT_EQ(window().activeFocusItem(), &item(name)) << name;
    // The box carries the option's ring.
    QQuickItem& ringed = std::string(name).ends_with("checkbox")
                             ? *item(name).childItems().at(0)->childItems().at(0)
                             : item(name);
    EXPECT_TRUE(focus_ring_shown(ringed)) << name;
    if (std::string(name) == "start_menu_checkbox") {
      const QImage image = save_screenshot(window(), std::string("install_focus_") + GetParam());
      EXPECT_FALSE(is_blank(image));
    }
  }
  press(Qt::Key_Backtab);
  press(Qt::Key_Backtab);
  ASSERT_EQ(window().activeFocusItem(), &item("start_menu_checkbox"));
  ASSERT_TRUE(state().start_menu_shortcut());
  press(Qt::Key_Space);
  EXPECT_FALSE(state().start_menu_shortcut());
  press(Qt::Key_Backtab);
  // Return on a focused button presses that one, not the main one.
  press(Qt::Key_Return);
  EXPECT_EQ(calls, (std::vector<std::string>{"install 11", "choose_folder"}));
}

// A job runs: the menu's Verify and Remove rest (dimmed, no call) while Close still closes it;
// the channel chooser rests too.
TEST_P(KeyboardTest, JobActionsRestWhileAJobRuns) {
  int calls = 0;
  actions().set_handler(&UiActions::verify_integrity, [&] { ++calls; });
  actions().set_handler(&UiActions::start_uninstall, [&] { ++calls; });
  actions().set_handler(&UiActions::choose_channel, [&](int) { ++calls; });
  state().set_channels({"stable", "beta", "nightly", "test"});
  state().set_screen(Screen::UpToDatePage);
  state().set_busy(true);
  state().set_menu_open(true);
  wait_until_still();
  const QImage image = save_screenshot(window(), std::string("menu_busy_") + GetParam());
  EXPECT_FALSE(is_blank(image));
  for (const char* name : {"menu_verify", "menu_remove"}) {
    EXPECT_EQ(item(name).opacity(), 0.45) << name;
    click_item(name);
    EXPECT_TRUE(state().menu_open()) << name;
  }
  click_item("menu_close");
  EXPECT_FALSE(state().menu_open());
  EXPECT_EQ(item("ChannelChooser").opacity(), 0.45);
  click_item("channel_touch");
  EXPECT_FALSE(shown("ChannelPopupRow_0"));
  EXPECT_EQ(calls, 0);
  state().set_busy(false);
  click_item("channel_touch");
  EXPECT_TRUE(shown("ChannelPopupRow_0"));
}

}  // namespace
}  // namespace kelvaro::test
