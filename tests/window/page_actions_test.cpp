// The pages' buttons and checkboxes: which callback each calls with which arguments, which
// follow busy, and the two-way links of the checkboxes with their UiState properties.

#include <optional>

#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

// The log is made after the base set-up, because it needs actions(), and is dropped before the
// base tear-down, so its spies exist only while the base fixture is up. ActionLog has no default
// constructor, hence the optional.
class PageActionsTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    log.emplace(actions());
  }
  void TearDown() override {
    log.reset();
    PageTest::TearDown();
  }
  // Empties the log as well, so each expectation covers just the calls made since the previous
  // one.
  std::vector<std::string> take_calls() { return log->take(); }
  std::optional<ActionLog> log;
};

// call must match the text ActionLog::take() builds, with arguments joined by a bare comma, as in
// "install(true,true)".
struct ButtonCase {
  Screen screen;
  const char* button;
  const char* call;
  bool follows_busy;
};

TEST_F(PageActionsTest, EveryButtonCallsItsCallbackAndTheBusyOnesRest) {
  // These two flags bring out the folder controls of the update page and the Cancel button, which
  // the table below clicks.
  state().set_started_standalone(true);
  state().set_can_cancel(true);
  // The expected arguments rest on the initial choices, which this test leaves alone: both
  // shortcuts on, data deletion off.
  const std::vector<ButtonCase> buttons = {
      {Screen::UpToDatePage, "check_again_button", "check_again()", true},
      {Screen::UpToDatePage, "verify_button", "verify_integrity()", true},
      {Screen::UpToDatePage, "up_to_date_close_button", "close_window()", false},
      {Screen::UpdateAvailablePage, "skip_button", "skip_update()", true},
      {Screen::UpdateAvailablePage, "update_button", "accept_update()", true},
      {Screen::UpdateAvailablePage, "ChangeFolderButton", "choose_folder()", true},
      {Screen::UpdateAvailablePage, "install_folder_touch", "open_install_folder()", false},
      {Screen::InstallPage, "browse_button", "choose_folder()", true},
      {Screen::InstallPage, "install_button", "install(true,true)", true},
      {Screen::ProgressPage, "cancel_button", "cancel_job()", false},
      {Screen::DonePage, "launch_button", "launch_app()", false},
      {Screen::DonePage, "done_close_button", "close_window()", false},
      {Screen::ErrorPage, "retry_button", "retry()", true},
      {Screen::ErrorPage, "error_close_button", "close_window()", false},
      {Screen::UninstallPage, "uninstall_close_button", "close_window()", true},
      {Screen::UninstallPage, "remove_button", "uninstall(false)", true},
  };
  for (const ButtonCase& c : buttons) {
    SCOPED_TRACE(c.button);
    // The previous pass left busy set, so it is cleared before the first click of this one.
    state().set_busy(false);
    show_page(c.screen);
    QQuickItem& button = item(c.button);
    click(window(), centre_of(button));
    // Comparing the whole list also proves that the click called nothing else, and it empties the
    // log for the busy half.
    EXPECT_EQ(take_calls(), std::vector<std::string>{c.call});

    state().set_busy(true);
    hover(window(), centre_of(button));
    wait_until_still();  // past the fade from the hover colour
    click(window(), centre_of(button));
    // The cursor may be set on a child named after the button, such as check_again_button_touch.
    // Where no such child is found, the item itself is checked.
    const auto* touch = find_item(button, QString(c.button) + "_touch");
    const QQuickItem& area = touch != nullptr ? *touch : button;
    if (c.follows_busy) {
      EXPECT_TRUE(take_calls().empty());
      // An exact comparison, so any fade must have ended; the wait before the click sees to that.
      EXPECT_EQ(button.opacity(), 0.45);
      EXPECT_EQ(area.cursor().shape(), Qt::ArrowCursor);
      // The background keeps its plain colour under the pointer.
      const QColor plain = button.property("plain_color").value<QColor>();
      // Takes the button's first child as its background. An item placed before it in the button
      // would make this read the wrong colour.
      EXPECT_EQ(button.childItems().at(0)->property("color").value<QColor>(), plain);
    } else {
      // The idle call was already taken, so this one call comes from the click made while busy.
      EXPECT_EQ(take_calls(), std::vector<std::string>{c.call});
      EXPECT_EQ(button.opacity(), 1.0);
      EXPECT_EQ(area.cursor().shape(), Qt::PointingHandCursor);
    }
  }
}

// Both boxes start ticked. Unticking the start menu gives (false,true), unticking the desktop
// gives (false,false), and ticking the start menu again gives (true,false). The unequal pairs
// would show swapped arguments.
TEST_F(PageActionsTest, InstallPassesTheShortcutChoicesInOrder) {
  show_page(Screen::InstallPage);
  click_item("start_menu_checkbox");
  click_item("install_button");
  click_item("desktop_checkbox");
  click_item("install_button");
  click_item("start_menu_checkbox");
  click_item("install_button");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"install(false,true)", "install(false,false)",
                                                    "install(true,false)"}));
}

TEST_F(PageActionsTest, UninstallPassesTheDataChoice) {
  show_page(Screen::UninstallPage);
  click_item("remove_button");
  click_item("delete_data_checkbox");
  click_item("remove_button");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"uninstall(false)", "uninstall(true)"}));
}

TEST_F(PageActionsTest, SkipOfARequiredUpdateOpensItsDialog) {
  state().set_update_required(true);
  show_page(Screen::UpdateAvailablePage);
  click_item("skip_button");
  EXPECT_TRUE(take_calls().empty());
  EXPECT_TRUE(state().required_dialog_open());
  EXPECT_TRUE(exists("UpdateAvailablePage"));  // the page stays under the dialog
  // Both flags must be reset: with the dialog closed but the update still required, the next click
  // on Skip would open the dialog again instead of calling skip_update().
  state().set_required_dialog_open(false);
  state().set_update_required(false);
  click_item("skip_button");
  EXPECT_EQ(take_calls(), std::vector<std::string>{"skip_update()"});
  EXPECT_FALSE(state().required_dialog_open());
}

TEST_F(PageActionsTest, CheckboxesFollowTheirPropertiesBothWays) {
  // Getter and setter are member pointers, so one loop body can test each property through the
  // same steps.
  struct Link {
    Screen screen;
    const char* box;
    bool (UiState::*get)() const;
    void (UiState::*set)(bool);
  };
  const Link links[] = {
      {Screen::InstallPage, "start_menu_checkbox", &UiState::start_menu_shortcut,
       &UiState::set_start_menu_shortcut},
      {Screen::InstallPage, "desktop_checkbox", &UiState::desktop_shortcut,
       &UiState::set_desktop_shortcut},
      {Screen::UninstallPage, "delete_data_checkbox", &UiState::delete_all_data,
       &UiState::set_delete_all_data},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.box);
    // Two rows in succession use InstallPage. Going through CheckingPage makes show_page() a real
    // change of screen for the second one too, with the property written beforehand.
    state().set_screen(Screen::CheckingPage);
    (state().*link.set)(false);  // the controller's value before the page is shown
    show_page(link.screen);
    QQuickItem& box = item(link.box);
    EXPECT_FALSE(box.property("ticked").toBool());
    click(window(), centre_of(box));
    EXPECT_TRUE((state().*link.get)());
    EXPECT_TRUE(box.property("ticked").toBool());
    (state().*link.set)(false);  // written by the controller while the page is shown
    // Checked after a click on purpose: a QML handler that assigned the box's own value would have
    // destroyed its binding, and this write would no longer reach it.
    EXPECT_FALSE(box.property("ticked").toBool());
    // A click on the label also toggles, busy or not.
    state().set_busy(true);
    // The box item is 22 high, so 11 is its middle line, and 120 from its left edge lies on the
    // label rather than the tick mark.
    click(window(), (scene_rect(box).topLeft() + QPointF(120, 11)).toPoint());
    EXPECT_TRUE((state().*link.get)());
    state().set_busy(false);
  }
  // Ticking only changes UiState; the choices reach a callback when Install or Remove is pressed.
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(PageActionsTest, WarningWhileAllDataIsToBeDeleted) {
  state().set_delete_all_data(true);
  show_page(Screen::UninstallPage);
  EXPECT_TRUE(exists("DataDeletionWarning"));  // ticked before the page was made
  // The property was already true, so this first click unticks the box and the second ticks it
  // again.
  click_item("delete_data_checkbox");
  EXPECT_FALSE(exists("DataDeletionWarning"));
  click_item("delete_data_checkbox");
  EXPECT_TRUE(exists("DataDeletionWarning"));
}

TEST_F(PageActionsTest, ProgressPartsFollowTheirState) {
  struct Case {
    bool indeterminate;
    bool can_cancel;
  };
  // From the second case on, the page is already shown, so show_page() only waits while the parts
  // follow the changed flags.
  for (const Case c :
       {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    state().set_progress_indeterminate(c.indeterminate);
    state().set_can_cancel(c.can_cancel);
    show_page(Screen::ProgressPage);
    EXPECT_EQ(exists("ProgressBusyIndicator"), c.indeterminate);
    EXPECT_EQ(exists("ProgressBar"), !c.indeterminate);
    EXPECT_EQ(exists("cancel_button"), c.can_cancel);
  }
  // Cancel does not follow busy.
  state().set_busy(true);
  // The last case left can_cancel false, which removes the button, so it is set again before the
  // click.
  state().set_can_cancel(true);
  click_item("cancel_button");
  EXPECT_EQ(take_calls(), std::vector<std::string>{"cancel_job()"});
}

}  // namespace
}  // namespace kelvaro::test
