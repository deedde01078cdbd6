// The keys belong to what lies on top: with the menu or a dialog open, Tab, the arrows, Return and
// Space reach only its controls, and no key starts a job of the page beneath; the focus comes back
// to its control when the layer closes, or goes to the layer now on top. A layer that opens closes
// the title bar's popups, and a held key presses once. Every control of the title bar is a Tab stop
// in reading order, opens with the keys, and its popup is walked and chosen from the keys; the
// release notes scroll from the keys. Pictures of the focus ring on the title bar, in the menu and
// on the notes go to build/artifacts/window/.

#include <optional>
#include <set>

#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

class KeyLayersTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(updater->select_language(GetParam()));
    log.emplace(actions());
    window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }
  void TearDown() override {
    log.reset();
    PageTest::TearDown();
  }
  QQuickItem* focused() { return window().activeFocusItem(); }
  std::string focused_name() {
    return focused() != nullptr ? focused()->objectName().toStdString() : std::string("(none)");
  }
  // Tabs until the named control has the focus; fails after a full round.
  void tab_to(const char* name) {
    for (int i = 0; i < 30 && focused() != &item(name); ++i) press(Qt::Key_Tab);
    ASSERT_EQ(focused(), &item(name)) << "Tab never reached " << name;
  }
  bool inside(const char* layer) {
    return focused() != nullptr && item(layer).isAncestorOf(focused());
  }
  std::optional<ActionLog> log;
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, KeyLayersTest, ::testing::Values("en", "ru"));

// The fault seen by hand: Update focused by Tab, the menu opened by the pointer, then Return or
// Space started the update under the menu and Tab walked the page beneath.
TEST_P(KeyLayersTest, WithTheMenuOpenNoKeyReachesThePage) {
  state().set_started_standalone(true);
  show_page(Screen::UpdateAvailablePage);
  tab_to("update_button");
  click_item("menu_button");
  ASSERT_TRUE(state().menu_open());
  EXPECT_EQ(focused(), &item("menu_close"));  // its default button

  // Tab, Shift+Tab and the arrows go round the menu's own controls, each in turn.
  std::set<std::string> reached;
  for (Qt::Key key :
       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab,
        Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
    press(key);
    EXPECT_TRUE(inside("menu")) << focused_name();
    reached.insert(focused_name());
  }
  EXPECT_EQ(reached, (std::set<std::string>{"menu_link", "menu_badge", "menu_verify", "menu_remove",
                                            "menu_close"}));
  // Shift+Tab as a keyboard sends it: Backtab or Tab, with Shift.
  tab_to("menu_verify");
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    QTest::keyClick(&window(), key, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(focused_name(), key == Qt::Key_Tab ? "menu_badge" : "menu_link");
  }
  EXPECT_TRUE(log->take().empty());

  // Escape closes it and the focus is back on Update; Return on the menu presses its Close.
  press(Qt::Key_Escape);
  EXPECT_FALSE(state().menu_open());
  EXPECT_EQ(focused(), &item("update_button"));
  click_item("menu_button");
  press(Qt::Key_Return);
  EXPECT_FALSE(state().menu_open());
  EXPECT_EQ(focused(), &item("update_button"));
  EXPECT_TRUE(log->take().empty());

  // Space presses the menu's focused control, never the page's: Verify here.
  click_item("menu_button");
  tab_to("menu_verify");
  press(Qt::Key_Space);
  EXPECT_FALSE(state().menu_open());
  EXPECT_EQ(log->take(), std::vector<std::string>{"verify_integrity()"});

  // Even a page control that holds the focus under an open menu takes no key.
  item("ChangeFolderButton").forceActiveFocus();
  state().set_menu_open(true);
  settle();
  item("ChangeFolderButton").forceActiveFocus();
  press(Qt::Key_Space);
  press(Qt::Key_Return);
  EXPECT_TRUE(state().menu_open());
  EXPECT_TRUE(log->take().empty());
}

// The refusal dialog over the install page: four Tabs put the ring on Install under it and
// Space installed; Return did not press its OK.
TEST_P(KeyLayersTest, WithTheRefusalDialogOpenOnlyItsButtonTakesKeys) {
  show_page(Screen::InstallPage);
  tab_to("install_button");
  state().set_source_tree_dialog_open(true);
  settle();
  EXPECT_EQ(focused(), &item("source_tree_dialog_ok"));
  for (Qt::Key key :
       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Down}) {
    press(key);
    EXPECT_EQ(focused(), &item("source_tree_dialog_ok")) << focused_name();
  }
  press(Qt::Key_Space);
  EXPECT_FALSE(state().source_tree_dialog_open());
  EXPECT_EQ(focused(), &item("install_button"));  // back where it was
  state().set_source_tree_dialog_open(true);
  settle();
  press(Qt::Key_Return);
  EXPECT_FALSE(state().source_tree_dialog_open());
  EXPECT_TRUE(log->take().empty());

  // Each dialog gives its default button the focus and Return presses it.
  const struct {
    void (UiState::*open)(bool);
    const char* button;
    const char* call;
  } dialogs[] = {
      {&UiState::set_required_dialog_open, "required_dialog_update", "accept_update()"},
      {&UiState::set_admin_dialog_open, "admin_dialog_confirm", "confirm_change_folder()"},
  };
  for (const auto& dialog : dialogs) {
    (state().*dialog.open)(true);
    settle();
    EXPECT_EQ(focused(), &item(dialog.button)) << dialog.button;
    press(Qt::Key_Return);
    EXPECT_EQ(log->take(), std::vector<std::string>{dialog.call});
    EXPECT_EQ(focused(), &item("install_button")) << dialog.button;
  }

  // The menu over a dialog, and a dialog opened under the open menu: closing the menu gives the
  // keys to the dialog, not the page.
  using Open = void (UiState::*)(bool);
  const Open orders[][2] = {{&UiState::set_admin_dialog_open, &UiState::set_menu_open},
                            {&UiState::set_menu_open, &UiState::set_admin_dialog_open}};
  for (const auto& order : orders) {
    for (Open open : order) (state().*open)(true);
    settle();
    const bool menu_first = order[0] == &UiState::set_menu_open;
    EXPECT_TRUE(inside("menu")) << menu_first;
    press(Qt::Key_Escape);
    EXPECT_EQ(focused(), &item("admin_dialog_confirm")) << menu_first;
    press(Qt::Key_Escape);
    EXPECT_EQ(focused(), &item("install_button")) << menu_first;
  }
  EXPECT_TRUE(log->take().empty());
}

// A dialog that opens while a title-bar popup is open closes the popup and takes the focus;
// closing the dialog gives the focus back to the popup's opener.
TEST_P(KeyLayersTest, ADialogOverAnOpenPopupClosesItAndTakesTheFocus) {
  show_page(Screen::UpToDatePage);
  const struct {
    const char* opener;
    const char* row;
  } popups[] = {
      {"channel_box", "ChannelPopupRow_0"},
      {"language_button", "LanguagePopupRow_0"},
  };
  for (const auto& popup : popups) {
    tab_to(popup.opener);
    press(Qt::Key_Space);
    ASSERT_TRUE(shown(popup.row)) << popup.opener;
    state().set_required_dialog_open(true);
    settle();
    EXPECT_FALSE(shown(popup.row)) << popup.opener;
    EXPECT_EQ(focused(), &item("required_dialog_update")) << popup.opener;
    state().set_required_dialog_open(false);
    settle();
    EXPECT_EQ(focused(), &item(popup.opener)) << popup.opener;
  }
  EXPECT_TRUE(log->take().empty());
}

// A held key presses once: the auto-repeated presses after the first start nothing.
TEST_P(KeyLayersTest, AHeldKeyPressesOnce) {
  show_page(Screen::UpToDatePage);
  tab_to("check_again_button");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    QTest::keyPress(&window(), key);
    // The repeat as the platform sends it; QTest's own key functions send none.
    qt_handleKeyEvent(&window(), QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QTest::keyRelease(&window(), key);
    settle();
    EXPECT_EQ(log->take(), std::vector<std::string>{"check_again()"}) << key;
  }
}

// The release notes are a Tab stop whose keys scroll them, within their range.
TEST_P(KeyLayersTest, TheReleaseNotesScrollFromTheKeys) {
  state().set_release_note_rows(note_rows(sample_notes(8)));
  show_page(Screen::UpdateAvailablePage);
  tab_to("notes_view");
  EXPECT_TRUE(focus_ring_shown(item("notes_view")));
  EXPECT_FALSE(is_blank(save_screenshot(window(), std::string("notes_focus_") + GetParam())));
  QQuickItem& notes = item("notes_flickable");
  const qreal top = notes.property("contentY").toReal();
  press(Qt::Key_Down);
  EXPECT_EQ(notes.property("contentY").toReal(), top + 40);
  press(Qt::Key_End);
  const qreal bottom = notes.property("contentY").toReal();
  EXPECT_EQ(bottom, top + notes.property("contentHeight").toReal() - notes.height());
  press(Qt::Key_PageDown);
  EXPECT_EQ(notes.property("contentY").toReal(), bottom);
  press(Qt::Key_Home);
  EXPECT_EQ(notes.property("contentY").toReal(), top);
  EXPECT_TRUE(log->take().empty());
}

// From an empty focus, Tab reads the title bar from left to right, then the page, and comes
// round again; each control shows the ring and opens or acts with Space or Return.
TEST_P(KeyLayersTest, TabReachesTheTitleBarInReadingOrderAndItsKeysWork) {
  QSignalSpy minimised(updater.get(), &UpdaterWindow::title_bar_minimize);
  QSignalSpy closed(updater.get(), &UpdaterWindow::title_bar_close);
  show_page(Screen::UpToDatePage);
  const char* order[] = {
      "channel_box",  "language_button",    "menu_button",   "minimize_button",
      "close_button", "check_again_button", "verify_button", "up_to_date_close_button",
      "channel_box"};
  for (const char* name : order) {
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), &item(name)) << name << " got " << focused_name();
    EXPECT_TRUE(focus_ring_shown(item(name))) << name;
  }
  press(Qt::Key_Backtab);
  EXPECT_EQ(focused(), &item("up_to_date_close_button"));

  // The channel list: the current row takes the focus, Down moves, Return chooses.
  tab_to("channel_box");
  press(Qt::Key_Space);
  ASSERT_TRUE(shown("ChannelPopupRow_0"));
  EXPECT_EQ(focused(), &item("ChannelPopupRow_0"));
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Up);
  EXPECT_EQ(focused(), &item("ChannelPopupRow_1"));
  press(Qt::Key_Return);
  EXPECT_EQ(log->take(), std::vector<std::string>{"choose_channel(1)"});
  EXPECT_EQ(state().channel_index(), 1);
  EXPECT_EQ(focused(), &item("channel_box"));

  // The language list: Tab stays inside it, Space chooses; the ring shows on the switch.
  tab_to("language_button");
  const QImage title_bar = save_screenshot(window(), std::string("title_bar_focus_") + GetParam());
  EXPECT_FALSE(is_blank(title_bar));
  press(Qt::Key_Return);
  const int current = state().language_index();
  const QString row = QString("LanguagePopupRow_%1").arg(current);
  const QString other = QString("LanguagePopupRow_%1").arg(1 - current);
  EXPECT_EQ(focused(), &item(row));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), &item(other));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), &item(row));
  press(Qt::Key_Space);
  EXPECT_EQ(log->take(), std::vector<std::string>{"set_language(" + std::to_string(current) + ")"});
  EXPECT_FALSE(shown(row));
  EXPECT_EQ(focused(), &item("language_button"));

  // The menu opens with Space, its ring pictured on Verify; Escape brings the focus back.
  tab_to("menu_button");
  press(Qt::Key_Space);
  ASSERT_TRUE(state().menu_open());
  press(Qt::Key_Backtab);
  press(Qt::Key_Backtab);
  EXPECT_EQ(focused(), &item("menu_verify"));
  wait_until_still();  // the buttons' fades
  const QImage menu = save_screenshot(window(), std::string("menu_focus_") + GetParam());
  EXPECT_FALSE(is_blank(menu));
  press(Qt::Key_Escape);
  EXPECT_EQ(focused(), &item("menu_button"));

  tab_to("minimize_button");
  press(Qt::Key_Space);
  EXPECT_EQ(minimised.count(), 1);
  press(Qt::Key_Tab);
  press(Qt::Key_Return);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(log->take().empty());
}

}  // namespace
}  // namespace kelvaro::test
