// The pages' buttons and checkboxes: which callback each calls with which arguments, which
// follow busy, and the two-way links of the checkboxes with their UiState properties.

#include <QSignalSpy>
#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

class PageActionsTest : public PageTest {
 protected:
  // The UiActions callbacks called since the last look, by name.
  std::vector<std::string> calls;
  void SetUp() override {
    PageTest::SetUp();
    const QMetaObject& meta = *actions().metaObject();
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod signal = meta.method(i);
      if (signal.methodType() != QMetaMethod::Signal) continue;
      auto* spy = new QSignalSpy(&actions(), signal);
      spies.emplace_back(signal.name().toStdString(), spy);
    }
  }
  void TearDown() override {
    for (auto& [name, spy] : spies) delete spy;
    PageTest::TearDown();
  }
  // Each call since the last look, as "name(arguments)".
  std::vector<std::string> take_calls() {
    std::vector<std::string> out;
    for (auto& [name, spy] : spies) {
      for (const QList<QVariant>& arguments : *spy) {
        std::string call = name + "(";
        for (int i = 0; i < arguments.size(); ++i) {
          if (i) call += ',';
          call += arguments[i].toString().toStdString();
        }
        out.push_back(call + ")");
      }
      spy->clear();
    }
    return out;
  }
  std::vector<std::pair<std::string, QSignalSpy*>> spies;
};

struct ButtonCase {
  int screen;
  const char* button;
  const char* call;
  bool follows_busy;
};

TEST_F(PageActionsTest, EveryButtonCallsItsCallbackAndTheBusyOnesRest) {
  state().set_started_standalone(true);
  state().set_can_cancel(true);
  const std::vector<ButtonCase> buttons = {
      {1, "check_again_button", "check_again()", true},
      {1, "verify_button", "verify_integrity()", true},
      {1, "up_to_date_close_button", "close_window()", false},
      {2, "skip_button", "skip_update()", true},
      {2, "update_button", "accept_update()", true},
      {2, "ChangeFolderButton", "choose_folder()", true},
      {2, "install_folder_touch", "open_install_folder()", false},
      {3, "browse_button", "choose_folder()", true},
      {3, "install_button", "install(true,true)", true},
      {4, "cancel_button", "cancel_job()", false},
      {5, "launch_button", "launch_app()", false},
      {5, "done_close_button", "close_window()", false},
      {6, "retry_button", "retry()", true},
      {6, "error_close_button", "close_window()", false},
      {7, "uninstall_close_button", "close_window()", true},
      {7, "remove_button", "uninstall(false)", true},
  };
  for (const ButtonCase& c : buttons) {
    SCOPED_TRACE(c.button);
    state().set_busy(false);
    show_page(c.screen);
    QQuickItem& button = item(c.button);
    click(window(), centre_of(button));
    EXPECT_EQ(take_calls(), std::vector<std::string>{c.call});

    state().set_busy(true);
    hover(window(), centre_of(button));
    QTest::qWait(150);  // past the 110 ms fade
    click(window(), centre_of(button));
    const auto* touch = find_item(button, QString(c.button) + "_touch");
    const QQuickItem& area = touch != nullptr ? *touch : button;
    if (c.follows_busy) {
      EXPECT_TRUE(take_calls().empty());
      EXPECT_EQ(button.opacity(), 0.45);
      EXPECT_EQ(area.cursor().shape(), Qt::ArrowCursor);
      // The background keeps its plain colour under the pointer.
      const QColor plain = button.property("plain_color").value<QColor>();
      EXPECT_EQ(button.childItems().at(0)->property("color").value<QColor>(), plain);
    } else {
      EXPECT_EQ(take_calls(), std::vector<std::string>{c.call});
      EXPECT_EQ(button.opacity(), 1.0);
      EXPECT_EQ(area.cursor().shape(), Qt::PointingHandCursor);
    }
  }
}

TEST_F(PageActionsTest, InstallPassesTheShortcutChoicesInOrder) {
  show_page(3);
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
  show_page(7);
  click_item("remove_button");
  click_item("delete_data_checkbox");
  click_item("remove_button");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"uninstall(false)", "uninstall(true)"}));
}

TEST_F(PageActionsTest, SkipOfARequiredUpdateOpensItsDialog) {
  state().set_update_required(true);
  show_page(2);
  click_item("skip_button");
  EXPECT_TRUE(take_calls().empty());
  EXPECT_TRUE(state().required_dialog_open());
  EXPECT_TRUE(exists("UpdateAvailablePage"));  // the page stays under the dialog
  state().set_required_dialog_open(false);
  state().set_update_required(false);
  click_item("skip_button");
  EXPECT_EQ(take_calls(), std::vector<std::string>{"skip_update()"});
  EXPECT_FALSE(state().required_dialog_open());
}

TEST_F(PageActionsTest, CheckboxesFollowTheirPropertiesBothWays) {
  struct Link {
    int screen;
    const char* box;
    bool (UiState::*get)() const;
    void (UiState::*set)(bool);
  };
  const Link links[] = {
      {3, "start_menu_checkbox", &UiState::start_menu_shortcut, &UiState::set_start_menu_shortcut},
      {3, "desktop_checkbox", &UiState::desktop_shortcut, &UiState::set_desktop_shortcut},
      {7, "delete_data_checkbox", &UiState::delete_all_data, &UiState::set_delete_all_data},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.box);
    state().set_screen(0);
    (state().*link.set)(false);  // the controller's value before the page is shown
    show_page(link.screen);
    QQuickItem& box = item(link.box);
    EXPECT_FALSE(box.property("ticked").toBool());
    click(window(), centre_of(box));
    EXPECT_TRUE((state().*link.get)());
    EXPECT_TRUE(box.property("ticked").toBool());
    (state().*link.set)(false);  // written by the controller while the page is shown
    EXPECT_FALSE(box.property("ticked").toBool());
    // A click on the label also toggles, busy or not.
    state().set_busy(true);
    click(window(), (scene_rect(box).topLeft() + QPointF(120, 11)).toPoint());
    EXPECT_TRUE((state().*link.get)());
    state().set_busy(false);
  }
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(PageActionsTest, WarningWhileAllDataIsToBeDeleted) {
  state().set_delete_all_data(true);
  show_page(7);
  EXPECT_TRUE(exists("DataDeletionWarning"));  // ticked before the page was made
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
  for (const Case c :
       {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    state().set_progress_indeterminate(c.indeterminate);
    state().set_can_cancel(c.can_cancel);
    show_page(4);
    EXPECT_EQ(exists("ProgressBusyIndicator"), c.indeterminate);
    EXPECT_EQ(exists("ProgressBar"), !c.indeterminate);
    EXPECT_EQ(exists("cancel_button"), c.can_cancel);
  }
  // Cancel does not follow busy.
  state().set_busy(true);
  state().set_can_cancel(true);
  click_item("cancel_button");
  EXPECT_EQ(take_calls(), std::vector<std::string>{"cancel_job()"});
}

}  // namespace
}  // namespace kelvaro::test
