// Which page and which channel chooser exist for the state, and the channel popup's cycle.

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

using PageSelectionTest = PageTest;

// The pages that exist below the page area.
std::vector<QQuickItem*> live_pages(QQuickItem& page_area) {
  // The result follows the order of page_names, not the item tree. It holds at most one item per
  // name, so a second instance of the same page would not raise the count.
  std::vector<QQuickItem*> pages;
  for (const char* name : page_names) {
    if (QQuickItem* page = find_item(page_area, name)) pages.push_back(page);
  }
  return pages;
}

TEST_F(PageSelectionTest, ExactlyThePageOfTheScreenAndANewOneOnEveryChange) {
  // Becomes null by itself when the item is destroyed. It also starts null, so the check passes in
  // the first round.
  QPointer<QQuickItem> previous;
  // Visits the eight pages in order, then jumps back from 7 to 0 and forward again, so a page seen
  // before has to be built anew. It ends on 7, which the repeated value below relies on.
  for (int screen : {0, 1, 2, 3, 4, 5, 6, 7, 0, 7}) {
    state().set_screen(screen_at(screen));
    // Delivers pending deleteLater() calls now. Otherwise the replaced page could still be alive
    // when the pages are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::vector<QQuickItem*> pages = live_pages(item("page_area"));
    ASSERT_EQ(pages.size(), 1u) << screen;
    EXPECT_EQ(pages[0]->objectName(), page_names[screen]);
    // The page fills the window below the top 40 pixels: 40 + 400 gives the height of 440.
    EXPECT_EQ(scene_rect(*pages[0]), QRectF(0, 40, 600, 400)) << screen;
    EXPECT_TRUE(previous.isNull()) << "the page before screen " << screen << " lives on";
    previous = pages[0];
  }
  // The same value again keeps the page and whatever it holds.
  state().set_delete_all_data(true);
  state().set_screen(Screen::UninstallPage);
  // Compares addresses: a rebuilt page would be another item, even with the same name.
  EXPECT_EQ(live_pages(item("page_area")), std::vector<QQuickItem*>{previous.data()});
  // 8 is the first value past the last page, 7.
  for (int outside : {8, 9, 255, -1}) {
    state().set_screen(screen_at(outside));
    EXPECT_TRUE(live_pages(item("page_area")).empty()) << outside;
  }
}

TEST_F(PageSelectionTest, ChooserWhileAChannelMayBeChosen) {
  // Runs from -1 to 9, one value below the eight screens and two above. Pages 4, 5 and 7 have no
  // chooser.
  for (int screen = -1; screen < 10; ++screen) {
    state().set_screen(screen_at(screen));
    const bool allowed = screen == 0 || screen == 1 || screen == 2 || screen == 3 || screen == 6;
    EXPECT_EQ(exists("ChannelChooser"), allowed) << screen;
  }
  state().set_screen(Screen::UpToDatePage);
  // An empty list removes the chooser even on a page that allows it; a single channel is enough to
  // bring it back.
  state().set_channels({});
  EXPECT_FALSE(exists("ChannelChooser"));
  state().set_channels({"stable"});
  EXPECT_TRUE(exists("ChannelChooser"));
}

TEST_F(PageSelectionTest, ChooserNamesTheCurrentChannel) {
  state().set_screen(Screen::UpToDatePage);
  const auto name = [&] { return item("channel_name").property("text").toString(); };
  EXPECT_EQ(name(), "stable");
  state().set_channel_index(2);
  EXPECT_EQ(name(), "nightly");
  // The four channels have indexes 0 to 3, so 4 is the first one outside.
  for (int outside : {4, 7, -1}) {
    state().set_channel_index(outside);
    EXPECT_EQ(name(), "") << outside;
    // The text is read straight after the setter, but the width is read after settling, so that a
    // pending layout pass cannot leave the old value.
    settle();
    EXPECT_EQ(item("ChannelChooser").width(), 88) << outside;
  }
}

// Finds the popup through its first row and returns that row's parent, the panel. A missing row
// and a hidden one both give null, so callers can treat null as closed.
QQuickItem* open_channel_popup(QQuickWindow& window) {
  QQuickItem* popup = find_item(*window.contentItem(), "ChannelPopupRow_0");
  return popup != nullptr && popup->isVisible() ? popup->parentItem() : nullptr;
}

TEST_F(PageSelectionTest, ChannelPopupChoosesAndCloses) {
  state().set_screen(Screen::CheckingPage);
  state().set_channel_index(1);
  QSignalSpy chosen(&actions(), &UiActions::choose_channel);
  std::vector<std::pair<int, int>> calls;  // (row, channel_index at the call)
  // Records the index as the handler sees it. Choosing row 3 while 1 is current must give {3, 3};
  // {3, 1} would mean the action fired before the state changed.
  actions().set_handler(&UiActions::choose_channel,
                        [&](int row) { calls.emplace_back(row, state().channel_index()); });
  click_item("channel_touch");
  click_item("channel_touch");  // a second click leaves one popup open
  QQuickItem* panel = open_channel_popup(window());
  ASSERT_NE(panel, nullptr);
  int rows = 0;
  // The panel may have other children, so rows are counted by their name prefix.
  for (QQuickItem* child : panel->childItems()) {
    if (child->objectName().startsWith("ChannelPopupRow_")) ++rows;
  }
  EXPECT_EQ(rows, 4);
  const auto glyph = [&](int row) {
    return check_glyph(item(QString("ChannelPopupRow_%1").arg(row)));
  };
  EXPECT_EQ(glyph(1), "✓");
  EXPECT_EQ(glyph(0), "");
  // The first two hex digits are alpha: 1a is 26 of 255, about 10% white for the current row, and
  // 0f below is 15 of 255, about 6% for a hovered one.
  EXPECT_EQ(item("ChannelPopupRow_1").property("color").value<QColor>(), QColor("#1affffff"));
  hover(window(), centre_of(item("ChannelPopupRow_3")));
  EXPECT_EQ(item("ChannelPopupRow_3").property("color").value<QColor>(), QColor("#0fffffff"));

  click_item("ChannelPopupRow_3");
  EXPECT_EQ(open_channel_popup(window()), nullptr);
  EXPECT_EQ(item("channel_name").property("text").toString(), "test");
  click_item("channel_touch");
  click_item("ChannelPopupRow_3");  // the current row still reports
  click_item("channel_touch");
  click(window(), QPoint(100, 300));  // outside: closes without a choice
  EXPECT_EQ(open_channel_popup(window()), nullptr);
  // Two entries for three openings: the click outside added none.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 3}, {3, 3}}));

  // An index that matches no row marks none.
  state().set_channel_index(9);
  click_item("channel_touch");
  for (int row = 0; row < 4; ++row) EXPECT_EQ(glyph(row), "") << row;
}

TEST_F(PageSelectionTest, ChannelPopupGoesWithItsChooser) {
  state().set_screen(Screen::UpToDatePage);
  click_item("channel_touch");
  // Without this check the test would also pass if the popup had never opened.
  ASSERT_NE(open_channel_popup(window()), nullptr);
  state().set_channels({});  // the list empties while the popup is open
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Stricter than open_channel_popup() returning null: the row must be gone, not just hidden.
  EXPECT_FALSE(exists("ChannelPopupRow_0"));

  state().set_channels({"stable", "beta"});
  click_item("channel_touch");
  ASSERT_NE(open_channel_popup(window()), nullptr);
  state().set_screen(Screen::ProgressPage);  // no chooser during progress: the popup goes too
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(exists("ChannelPopupRow_0"));
}

}  // namespace
}  // namespace kelvaro::test
