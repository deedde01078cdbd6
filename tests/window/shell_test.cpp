// The shell's controls: title bar, page places, channel-chooser place, language popup, the
// three dialogs and the menu, with the flags they write and the callbacks they call.

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "tests/window/window_fixture.h"
#include "window/about.h"

namespace kelvaro::test {
namespace {

using ShellTest = WindowTest;

// The position of a name is the number of its screen: the tests pass the same index to screen_at,
// so index 6 is ErrorPage and index 7 UninstallPage. A name is the object name of the built page,
// and with "_place" appended that of the loader which holds it. Reordering the screens means
// reordering this list.
const char* const page_names[] = {"CheckingPage", "UpToDatePage", "UpdateAvailablePage",
                                  "InstallPage",  "ProgressPage", "DonePage",
                                  "ErrorPage",    "UninstallPage"};

// The spies count the window's signals directly, without a handler set, so this test covers which
// area of the bar emits which signal and leaves handler calls to the next test.
TEST_F(ShellTest, TitleBarControlsCallTheirCallbacks) {
  QSignalSpy closes(updater.get(), &UpdaterWindow::title_bar_close);
  QSignalSpy drags(updater.get(), &UpdaterWindow::title_bar_drag);
  QSignalSpy minimizes(updater.get(), &UpdaterWindow::title_bar_minimize);
  click_item("close_button");
  click_item("minimize_button");
  EXPECT_EQ(closes.count(), 1);
  EXPECT_EQ(minimizes.count(), 1);
  EXPECT_EQ(drags.count(), 0);  // the buttons lie above the drag area

  // Glyph and title take no pointer input; the bar's free space is the drag area.
  for (QPoint at : {QPoint(10, 10), QPoint(60, 20), QPoint(300, 20), QPoint(420, 38)}) {
    // A drag belongs to the press. The pointer does not move between press and release, so the
    // signal cannot depend on a drag distance.
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // One drag for each of the four points. The right and middle presses below hit a point that has
  // just worked with the left button, so the count staying at 4 is down to the button and not to
  // the place.
  EXPECT_EQ(drags.count(), 4);
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(&window(), button, Qt::NoModifier, QPoint(300, 20));
    QTest::mouseRelease(&window(), button, Qt::NoModifier, QPoint(300, 20));
  }
  EXPECT_EQ(drags.count(), 4);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));  // page area
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
  EXPECT_EQ(drags.count(), 4);
}

// set_handler replaces the callback of a signal instead of adding one. An ordinary Qt connection
// would add up, and one click would then raise both counters.
TEST_F(ShellTest, TitleBarHandlersReplaceEachOther) {
  int first = 0;
  int second = 0;
  updater->set_handler(&UpdaterWindow::title_bar_close, [&] { ++first; });
  updater->set_handler(&UpdaterWindow::title_bar_close, [&] { ++second; });
  click_item("close_button");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ShellTest, OnePageForTheScreen) {
  // Each screen is checked against all eight loaders, so a loader that stays active after its
  // screen has gone fails here too. The loop ends on screen 7, and the lines after it rely on
  // UninstallPage being the current page.
  for (int screen = 0; screen < 8; ++screen) {
    state().set_screen(screen_at(screen));
    for (int place = 0; place < 8; ++place) {
      QQuickItem& loader = item(QString(page_names[place]) + "_place");
      EXPECT_EQ(loader.property("active").toBool(), place == screen) << screen << " " << place;
    }
    // The search starts at the page area and not at the window, so the page must really be built
    // inside it. Its size is the whole 600 x 400 area.
    QQuickItem* page = find_item(item("page_area"), page_names[screen]);
    ASSERT_NE(page, nullptr) << screen;
    EXPECT_EQ(page->size(), QSizeF(600, 400));
  }
  // Writing the current screen keeps its page; a change builds a new one.
  QQuickItem* page = find_item(item("page_area"), "UninstallPage");
  state().set_screen(Screen::UninstallPage);
  EXPECT_EQ(find_item(item("page_area"), "UninstallPage"), page);
  // A QPointer turns null when its object is destroyed. This proves that the old page is gone,
  // where comparing addresses could mislead: a new page may be given the memory of the old one.
  QPointer<QQuickItem> old = page;
  state().set_screen(Screen::ErrorPage);
  state().set_screen(Screen::UninstallPage);
  // Objects released with deleteLater go away only when their event is delivered, and no event
  // loop runs in this test. Without this call the old page could still exist at the check below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  // Numbers without a page, on both sides of the range 0 to 7, leave every loader inactive: the
  // page area is then empty and does not fall back to some page.
  for (int outside : {8, 255, -1, 1000}) {
    state().set_screen(screen_at(outside));
    for (const char* name : page_names) {
      EXPECT_FALSE(item(QString(name) + "_place").property("active").toBool()) << outside;
    }
  }
}

TEST_F(ShellTest, ChannelChooserOnlyWithChannelsOnItsScreens) {
  QQuickItem& place = item("ChannelChooser_place");
  // No channels are set at the start, so the chooser's loader stays inactive even on the screens
  // that allow it.
  for (int screen = 0; screen < 8; ++screen) {
    state().set_screen(screen_at(screen));
    EXPECT_FALSE(place.property("active").toBool()) << screen;
  }
  state().set_channels({"stable", "beta", "nightly", "test"});
  // Runs past the eight pages: 8 and 9 have no page and must not show the chooser either.
  for (int screen = 0; screen < 10; ++screen) {
    state().set_screen(screen_at(screen));
    // The chooser belongs to the checking, up-to-date, update-available and install pages (0 to 3)
    // and the error page (6). It is absent while progress (4), done (5) or uninstall (7) is shown.
    const bool allowed = screen <= 3 || screen == 6;
    EXPECT_EQ(place.property("active").toBool(), allowed) << screen;
  }
}

// The button only writes the flag; the menu's visibility follows from it. Both are checked, so a
// broken binding between them is noticed as well.
TEST_F(ShellTest, MenuButtonOpensTheMenu) {
  click_item("menu_button");
  EXPECT_TRUE(state().menu_open());
  EXPECT_TRUE(item("menu").isVisible());
}

// A button that acts clears its flag first, so the handler already sees the layer closed.
TEST_F(ShellTest, DialogAndMenuButtonsClearTheirFlagThenCall) {
  // The handlers write to this local by reference, so they may run only while the test body does.
  // All the clicks below happen inside it.
  std::vector<std::string> calls;
  // Builds a handler that logs its name and reads the flag at the moment of the call. A button
  // that called before clearing would log "skip_anyway while open" instead of "skip_anyway", and
  // the comparison at the end would fail. The name and the getter are captured by value because
  // the returned lambda outlives this call.
  const auto record = [&](const char* name, auto flag) {
    return [&calls, this, name, flag] {
      calls.push_back(std::string(name) + ((state().*flag)() ? " while open" : ""));
    };
  };
  actions().set_handler(&UiActions::skip_anyway,
                        record("skip_anyway", &UiState::required_dialog_open));
  actions().set_handler(&UiActions::accept_update,
                        record("accept_update", &UiState::required_dialog_open));
  actions().set_handler(&UiActions::confirm_change_folder,
                        record("confirm_change_folder", &UiState::admin_dialog_open));
  actions().set_handler(&UiActions::verify_integrity,
                        record("verify_integrity", &UiState::menu_open));
  actions().set_handler(&UiActions::start_uninstall,
                        record("start_uninstall", &UiState::menu_open));

  // One row for each button: how to open its layer, how to ask whether it is open, and the button
  // to click. The two member pointers of a row must name the same flag.
  const struct {
    void (UiState::*open)(bool);
    bool (UiState::*is_open)() const;
    const char* button;
  } cases[] = {
      {&UiState::set_required_dialog_open, &UiState::required_dialog_open, "required_dialog_skip"},
      {&UiState::set_required_dialog_open, &UiState::required_dialog_open,
       "required_dialog_update"},
      {&UiState::set_admin_dialog_open, &UiState::admin_dialog_open, "admin_dialog_cancel"},
      {&UiState::set_admin_dialog_open, &UiState::admin_dialog_open, "admin_dialog_confirm"},
      {&UiState::set_source_tree_dialog_open, &UiState::source_tree_dialog_open,
       "source_tree_dialog_ok"},
      {&UiState::set_menu_open, &UiState::menu_open, "menu_verify"},
      {&UiState::set_menu_open, &UiState::menu_open, "menu_remove"},
      {&UiState::set_menu_open, &UiState::menu_open, "menu_close"},
  };
  // The layer is opened anew for each button, since the click before has closed it.
  for (const auto& c : cases) {
    (state().*c.open)(true);
    click_item(c.button);
    EXPECT_FALSE((state().*c.is_open)()) << c.button;
  }
  // Eight clicks give five calls, in the order of the table: admin_dialog_cancel,
  // source_tree_dialog_ok and menu_close just close their layer. An exact list also catches a
  // handler that runs twice.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"skip_anyway", "accept_update", "confirm_change_folder",
                                      "verify_integrity", "start_uninstall"}));
}

// The button itself clears the flag; closing does not depend on a handler doing it.
TEST_F(ShellTest, SkipAnywayWithoutAHandlerStillCloses) {
  state().set_required_dialog_open(true);
  click_item("required_dialog_skip");
  EXPECT_FALSE(state().required_dialog_open());
}

// The backdrop closes its layer without a callback; the card keeps it open; nothing below a
// shown layer gets a click.
TEST_F(ShellTest, OverlaysTakeEveryClick) {
  // One counter for five actions is enough, because the expected total is zero: whichever action
  // ran would show.
  int calls = 0;
  for (auto signal :
       {&UiActions::skip_anyway, &UiActions::accept_update, &UiActions::confirm_change_folder,
        &UiActions::verify_integrity, &UiActions::start_uninstall}) {
    actions().set_handler(signal, [&] { ++calls; });
  }
  QSignalSpy closes(updater.get(), &UpdaterWindow::title_bar_close);
  QSignalSpy drags(updater.get(), &UpdaterWindow::title_bar_drag);
  const struct {
    void (UiState::*open)(bool);
    bool (UiState::*is_open)() const;
    const char* card;
  } layers[] = {
      {&UiState::set_required_dialog_open, &UiState::required_dialog_open, "required_dialog_card"},
      {&UiState::set_admin_dialog_open, &UiState::admin_dialog_open, "admin_dialog_card"},
      {&UiState::set_source_tree_dialog_open, &UiState::source_tree_dialog_open,
       "source_tree_dialog_card"},
      {&UiState::set_menu_open, &UiState::menu_open, "menu_card"},
  };
  for (const auto& layer : layers) {
    (state().*layer.open)(true);
    // Taken while the layer is open and in scene coordinates, the ones the click below uses.
    const QRectF card = scene_rect(item(layer.card));
    // 8 px in from the corner of the card hits the card itself, so this click must neither close
    // the layer nor pass through to the backdrop.
    click(window(),
          QPoint(int(card.left()) + 8, int(card.top()) + 8));  // the card, off its buttons
    // The point lies on the backdrop, where a left click closes the layer. With the right button
    // it must stay open, as the next line checks together with the click on the card.
    click(window(), QPoint(10, 200), Qt::RightButton);
    EXPECT_TRUE((state().*layer.is_open)()) << layer.card;
    // Left clicks on the backdrop close the layer, whatever lies below it.
    for (QPoint at : {centre_of(item("close_button")), centre_of(item("menu_button")),
                      centre_of(item("language_button")), QPoint(300, 20), QPoint(10, 200)}) {
      (state().*layer.open)(true);
      // Three of the five points lie over the close, menu and language buttons and one over the
      // drag area, so each click would have a visible effect if it passed through the layer.
      click(window(), at);
      EXPECT_FALSE((state().*layer.is_open)()) << layer.card;
      // For a dialog this shows that the click over the menu button did not open the menu
      // underneath; for the menu the check above has already read the same flag. The conversion to
      // std::string makes this a comparison of text and not of pointers.
      if (layer.card != std::string("menu_card")) {
        EXPECT_FALSE(state().menu_open());
      }
    }
  }
  // Checked once after all layers, as the counts only grow: a single click that got through to the
  // title bar on any round would remain visible here.
  EXPECT_EQ(closes.count(), 0);
  EXPECT_EQ(drags.count(), 0);
  QQuickItem* popup_row = find_item(*window().contentItem(), "LanguagePopupRow_0");
  // A popup that was not created and one that is hidden both count as closed, hence the two
  // conditions.
  EXPECT_TRUE(popup_row == nullptr || !popup_row->isVisible());
  EXPECT_EQ(calls, 0);
}

// Both layers are open and the same backdrop point is clicked twice. The first click closes only
// the menu and the second reaches the dialog, so one click takes away one layer.
TEST_F(ShellTest, TheMenuLiesAboveADialog) {
  state().set_admin_dialog_open(true);
  state().set_menu_open(true);
  click(window(), QPoint(10, 200));
  EXPECT_FALSE(state().menu_open());
  EXPECT_TRUE(state().admin_dialog_open());
  click(window(), QPoint(10, 200));
  EXPECT_FALSE(state().admin_dialog_open());
}

TEST_F(ShellTest, MenuLinkOpensTheWebSiteAndKeepsTheMenu) {
  std::vector<QString> urls;
  // The link goes through the open_url action and not straight to the platform, so a handler can
  // catch the address. The badge in the next test takes the other way.
  actions().set_handler(&UiActions::open_url, [&](const QString& url) { urls.push_back(url); });
  state().set_menu_open(true);
  click_item("menu_link");
  EXPECT_EQ(urls, std::vector<QString>{About::website_url()});
  EXPECT_TRUE(state().menu_open());
}

// The badge asks the platform to open the toolkit's address; the theme picks its picture.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  // Qt finds this slot by the name given to setUrlHandler, through the meta-object. That is why
  // the class needs Q_OBJECT, and why renaming the slot means changing the string "open" too.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(ShellTest, AttributionBadgeFollowsTheThemeReadsAndOpensTheToolkitSite) {
  UrlCatcher catcher;
  // The handler is registered for the whole process and holds a plain pointer to the local
  // catcher. It is removed right after the click, before the first check and before the catcher
  // leaves scope.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  state().set_menu_open(true);
  click_item("menu_badge");
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.urls, std::vector<QUrl>{QUrl(About::toolkit_url())});
  EXPECT_TRUE(item("menu_badge_logo").property("source").toString().endsWith("badge_dark.svg"));
  // Its text is dark on the light frame: the theme's white foreground could not be read there.
  EXPECT_EQ(item("menu_badge_text").property("color").value<QColor>(), QColor("#151d21"));
  EXPECT_EQ(item("menu_badge_text").property("text").toString(), About::toolkit_text());
}

// Gives the first row only when the popup is shown. It returns null both for a popup that does not
// exist and for a hidden one, so the tests need not know which of the two closing means.
QQuickItem* open_language_popup(QQuickWindow& window) {
  QQuickItem* popup_item = find_item(*window.contentItem(), "LanguagePopupRow_0");
  return popup_item != nullptr && popup_item->isVisible() ? popup_item : nullptr;
}

TEST_F(ShellTest, LanguagePopupReportsTheRowAfterMarkingIt) {
  // The second number is read inside the handler, which makes the order visible: {1, 1} means that
  // the index already held the new row when the action ran. Reporting before marking would give
  // {1, 0} for the first choice.
  std::vector<std::pair<int, int>> calls;  // (row, language_index at the call)
  actions().set_handler(&UiActions::set_language,
                        [&](int row) { calls.emplace_back(row, state().language_index()); });
  click_item("language_button");
  click_item("language_button");  // a second click leaves one popup open
  ASSERT_NE(open_language_popup(window()), nullptr);
  int rows = 0;
  // Rows are counted among the children of their common parent by name prefix, so other children
  // do not matter. Two popups' worth of rows in one panel would show as 4.
  for (QQuickItem* child : item("LanguagePopupRow_0").parentItem()->childItems()) {
    if (child->objectName().startsWith("LanguagePopupRow_")) ++rows;
  }
  EXPECT_EQ(rows, 2);
  click_item("LanguagePopupRow_1");
  EXPECT_EQ(open_language_popup(window()), nullptr);
  EXPECT_EQ(state().language_index(), 1);
  click_item("language_button");
  click_item("LanguagePopupRow_1");  // the current row still reports
  click_item("language_button");
  click_item("LanguagePopupRow_0");
  // Three choices and three calls, the second for a row that was already current. A handler
  // therefore has to accept the language it already has.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {0, 0}}));

  click_item("language_button");
  click(window(), QPoint(100, 300));  // outside: closes without a choice
  EXPECT_EQ(open_language_popup(window()), nullptr);
  EXPECT_EQ(calls.size(), 3u);
}

// 150 x (2 x 34 + 8), its right edge on the switch's, 6 px below it; rows at 4 + 34 i.
TEST_F(ShellTest, LanguagePopupGeometry) {
  click_item("language_button");
  settle();
  const QRectF button = scene_rect(item("language_button"));
  const QRectF panel = scene_rect(*item("LanguagePopupRow_0").parentItem());
  // 34 is the switch's height of 28 plus the gap of 6, and 76 is two rows of 34 with a 4 px margin
  // above and below.
  EXPECT_EQ(panel, QRectF(button.right() - 150, button.y() + 34, 150, 76));
  // The first row leaves 4 px at the left, top and right. At the bottom it leaves 38, the second
  // row (34) and the margin (4), so it is 142 wide and 76 - 4 - 38 = 34 high.
  EXPECT_EQ(scene_rect(item("LanguagePopupRow_0")), panel.adjusted(4, 4, -4, -38));
  EXPECT_EQ(scene_rect(item("LanguagePopupRow_1")).y(), panel.y() + 4 + 34);
}

TEST_F(ShellTest, LanguagePopupMarksTheCurrentRow) {
  click_item("language_button");
  // Looks the row up on each call, so the glyph is read as it is after the latest index change.
  const auto glyph = [&](int row) {
    return check_glyph(item(QString("LanguagePopupRow_%1").arg(row)));
  };
  EXPECT_EQ(glyph(0), "✓");
  EXPECT_EQ(glyph(1), "");
  // The colours start with the alpha byte: 1a is 26 of 255, about a tenth of white, for the
  // current row. The fainter 0f, 15 of 255, is the one under the pointer.
  EXPECT_EQ(item("LanguagePopupRow_0").property("color").value<QColor>(), QColor("#1affffff"));
  state().set_language_index(1);
  EXPECT_EQ(glyph(0), "");
  EXPECT_EQ(glyph(1), "✓");
  // An index outside the rows marks none of them. It also frees row 1 from the current-row colour,
  // so the hover colour can be read from it below.
  state().set_language_index(-1);
  EXPECT_EQ(glyph(0), "");
  EXPECT_EQ(glyph(1), "");
  hover(window(), centre_of(item("LanguagePopupRow_1")));
  EXPECT_EQ(item("LanguagePopupRow_1").property("color").value<QColor>(), QColor("#0fffffff"));
}

TEST_F(ShellTest, CloseButtonTurnsRedUnderThePointer) {
  QQuickItem& close = item("close_button");
  hover(window(), centre_of(close));
  wait_until_still();  // the fade
  EXPECT_EQ(close.property("color").value<QColor>(), QColor("#e81123"));
  hover(window(), QPoint(300, 200));
  wait_until_still();
  // Only the alpha is compared: at 0 the button is invisible, whatever its red, green and blue
  // are.
  EXPECT_EQ(close.property("color").value<QColor>().alpha(), 0);
}

}  // namespace
}  // namespace kelvaro::test

#include "shell_test.moc"
