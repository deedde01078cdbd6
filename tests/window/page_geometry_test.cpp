// Where the pages' items stand, in both languages (measured texts move things), and that no
// input, however long, puts anything outside the window.

#include <algorithm>
#include <cmath>

#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

class PageGeometryTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(updater->select_language(GetParam()));
  }
  QRectF rect(const QString& name) { return scene_rect(item(name)); }
  // A button's caption is centred in it and the button is the caption plus 28 wide.
  void expect_button(const QString& name, qreal y) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem& caption = item(name + "_caption");
    const QRectF button = rect(name);
    EXPECT_EQ(button.y(), y);
    EXPECT_EQ(button.height(), 34);
    // Qt's layouts give whole pixels.
    EXPECT_NEAR(button.width(), caption.implicitWidth() + 28, 1);
    const QRectF text = scene_rect(caption);
    EXPECT_NEAR(text.center().x(), button.center().x(), 0.5);
    EXPECT_NEAR(text.center().y(), button.center().y(), 0.5);
  }
  // Buttons left to right, 10 apart; gives the x after the last.
  qreal expect_row(const std::vector<QString>& buttons, qreal x) {
    for (const QString& name : buttons) {
      EXPECT_NEAR(rect(name).x(), x, 0.5) << name.toStdString();
      x = rect(name).right() + 10;
    }
    return x - 10;
  }
  qreal row_width(const std::vector<QString>& buttons) {
    qreal width = -10;
    for (const QString& name : buttons) width += rect(name).width() + 10;
    return width;
  }
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, PageGeometryTest, ::testing::Values("en", "ru"));

TEST_P(PageGeometryTest, CheckingPage) {
  show_page(Screen::CheckingPage);
  const QRectF text = rect("checking_text");
  const qreal top = 40 + (400 - (40 + 18 + text.height())) / 2;
  EXPECT_EQ(rect("checking_spinner"), QRectF(280, top, 40, 40));
  EXPECT_EQ(text, QRectF(0, top + 58, 600, text.height()));
}

TEST_P(PageGeometryTest, HeaderAndCentredButtons) {
  struct Case {
    Screen screen;
    const char* header;
    std::vector<QString> buttons;
  };
  const std::vector<Case> cases = {
      {Screen::UpToDatePage,
       "up_to_date_header",
       {"check_again_button", "verify_button", "up_to_date_close_button"}},
      {Screen::DonePage, "done_header", {"launch_button", "done_close_button"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    show_page(c.screen);
    // The header takes all the height above the row and its gap, the row is 24 above the
    // bottom, centred in the page's width less 48.
    EXPECT_EQ(rect(c.header), QRectF(24, 64, 552, 296));
    for (const QString& button : c.buttons) expect_button(button, 382);
    EXPECT_NEAR(expect_row(c.buttons, 24 + (552 - row_width(c.buttons)) / 2),
                24 + 552 - (552 - row_width(c.buttons)) / 2, 0.5);
  }
  // Its lines are centred as a block in the header: glyph, title and subtitle 6 apart.
  show_page(Screen::UpToDatePage);
  const QRectF glyph = rect("PageHeaderIcon");
  const QRectF title = rect("PageHeaderTitle");
  const QRectF subtitle = rect("PageHeaderSubtitle");
  EXPECT_EQ(title.top(), glyph.bottom() + 6);
  EXPECT_EQ(subtitle.top(), title.bottom() + 6);
  EXPECT_NEAR(glyph.top() - 64, 360 - subtitle.bottom(), 1);
}

TEST_P(PageGeometryTest, ErrorPage) {
  show_page(Screen::ErrorPage);
  QQuickItem& header = item("error_header");
  QQuickItem& hint = item("error_hint");
  // The height beyond the preferred ones goes half to the header, half to the hint.
  const qreal spare = 400 - 48 - 40 - 34 - header.implicitHeight() - hint.implicitHeight();
  EXPECT_EQ(rect("error_header"), QRectF(24, 64, 552, header.implicitHeight() + spare / 2));
  EXPECT_EQ(rect("error_hint"),
            QRectF(24, 64 + header.height() + 20, 552, hint.implicitHeight() + spare / 2));
  const std::vector<QString> buttons = {"retry_button", "error_close_button"};
  for (const QString& button : buttons) expect_button(button, 382);
  expect_row(buttons, 24 + (552 - row_width(buttons)) / 2);
}

TEST_P(PageGeometryTest, ProgressPage) {
  state().set_progress_indeterminate(true);
  state().set_can_cancel(true);
  show_page(Screen::ProgressPage);
  const qreal phase_height = rect("phase_text").height();
  const qreal figures_height = rect("progress_text").height();
  // Centred: 24 + (H - 48 - S - 20 (n - 1)) / 2 in the page.
  const qreal top = 40 + 24 + (400 - 48 - (phase_height + 34 + figures_height + 34) - 60) / 2;
  EXPECT_EQ(rect("phase_text"), QRectF(24, top, 552, phase_height));
  EXPECT_EQ(rect("ProgressBusyIndicator"), QRectF(24, top + phase_height + 20, 552, 34));
  EXPECT_EQ(rect("progress_text").y(), top + phase_height + 20 + 34 + 20);
  const QRectF cancel = rect("cancel_button");
  EXPECT_EQ(cancel.y(), top + phase_height + 20 + 34 + 20 + figures_height + 20);
  EXPECT_NEAR(cancel.center().x(), 300, 0.5);
  expect_button("cancel_button", cancel.y());

  // The bar is 26 lower than the spinner: the block moves up by 13 on top and bottom.
  state().set_progress_indeterminate(false);
  settle();
  EXPECT_EQ(rect("phase_text").y(), top + 13);
  EXPECT_EQ(rect("ProgressBar"), QRectF(24, top + 13 + phase_height + 20, 552, 8));
  // Without Cancel the block is 54 lower: it moves down by 27.
  state().set_can_cancel(false);
  settle();
  EXPECT_EQ(rect("phase_text").y(), top + 13 + 27);
}

TEST_P(PageGeometryTest, ProgressFillIsClamped) {
  show_page(Screen::ProgressPage);
  const std::vector<std::pair<float, qreal>> cases = {
      {0.5f, 276}, {0.0f, 0},       {1.0f, 552},    {1.5f, 552}, {-0.2f, 0},
      {NAN, 0},    {INFINITY, 552}, {-INFINITY, 0}, {0.25f, 138}};
  for (const auto& [progress, fill] : cases) {
    state().set_progress(progress);
    wait_until_still();  // the fill's animation
    EXPECT_EQ(rect("progress_fill"), QRectF(24, rect("ProgressBar").y(), fill, 8)) << progress;
  }
}

TEST_P(PageGeometryTest, FormPages) {
  show_page(Screen::InstallPage);
  const QRectF header = rect("install_header");
  EXPECT_EQ(header, QRectF(22, 62, 556, item("install_header").implicitHeight()));
  const QRectF caption = rect("install_folder_caption");
  EXPECT_EQ(caption.topLeft(), QPointF(22, header.bottom() + 16));
  const qreal row = caption.bottom() + 6;
  const QRectF browse = rect("browse_button");
  expect_button("browse_button", row);
  EXPECT_EQ(browse.right(), 578);
  EXPECT_EQ(rect("install_folder_field"), QRectF(22, row, 556 - 8 - browse.width(), 34));
  EXPECT_EQ(rect("install_path_text"), QRectF(32, row, 556 - 8 - browse.width() - 20, 34));
  EXPECT_EQ(rect("start_menu_checkbox"), QRectF(22, row + 34 + 16, 556, 22));
  EXPECT_EQ(rect("desktop_checkbox"), QRectF(22, row + 34 + 16 + 32, 556, 22));
  // The filler keeps the row 32 below the options.
  expect_button("install_button", row + 34 + 16 + 32 + 22 + 32);
  EXPECT_EQ(rect("install_button").right(), 578);

  state().set_delete_all_data(false);
  show_page(Screen::UninstallPage);
  const QRectF uninstall_header = rect("uninstall_header");
  EXPECT_EQ(uninstall_header, QRectF(22, 62, 556, item("uninstall_header").implicitHeight()));
  const QRectF box = rect("delete_data_checkbox");
  EXPECT_EQ(box, QRectF(22, uninstall_header.bottom() + 16, 556, 22));
  expect_button("remove_button", box.bottom() + 32);
  EXPECT_EQ(rect("remove_button").right(), 578);
  EXPECT_EQ(rect("uninstall_close_button").right(), rect("remove_button").x() - 10);
  // The warning stands 10 below the box and pushes the buttons down by its height and gap.
  click_item("delete_data_checkbox");
  settle();
  const QRectF warning = rect("DataDeletionWarning");
  EXPECT_EQ(warning, QRectF(22, box.bottom() + 10, 556, warning.height()));
  expect_button("remove_button", warning.bottom() + 32);
}

TEST_P(PageGeometryTest, UpdatePage) {
  state().set_release_note_rows(note_rows(sample_notes(3)));
  show_page(Screen::UpdateAvailablePage);
  // Started by the application: Skip and Update at the right end, 10 apart.
  const QRectF header_row = rect("update_header_row");
  EXPECT_EQ(header_row.topLeft(), QPointF(20, 60));
  EXPECT_EQ(header_row.width(), 560);
  for (const char* text : {"update_available_text", "update_version_text", "update_size_text"}) {
    EXPECT_EQ(rect(text).bottom(), header_row.bottom()) << text;  // one shared bottom edge
  }
  EXPECT_EQ(rect("update_version_text").x(), rect("update_available_text").right() + 10);
  const QRectF caption = rect("whats_new_caption");
  EXPECT_EQ(caption.topLeft(), QPointF(20, header_row.bottom() + 12));
  expect_button("update_button", 390);
  expect_button("skip_button", 390);
  EXPECT_EQ(rect("update_button").right(), 580);
  EXPECT_EQ(rect("skip_button").right(), rect("update_button").x() - 10);
  const QRectF notes = rect("notes_box");
  EXPECT_EQ(notes, QRectF(20, caption.bottom() + 12, 560, 390 - 12 - caption.bottom() - 12));

  // The rows: 13 inside the list, 15 apart, head, summary and notes 5 apart.
  const QRectF view = rect("notes_view");
  qreal y = view.y() + 13;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QQuickItem& row = item(QString("ReleaseNoteRow_%1").arg(i));
    const QRectF column = scene_rect(*find_item(row, "release_note_column"));
    EXPECT_EQ(column, QRectF(view.x() + 13, y, view.width() - 23, column.height()));
    const QRectF head = scene_rect(*find_item(row, "release_note_head"));
    EXPECT_EQ(head.topLeft(), column.topLeft());
    const QRectF dot = scene_rect(*find_item(row, "release_note_dot"));
    EXPECT_EQ(dot, QRectF(column.x(), head.y() + (head.height() - 6) / 2, 6, 6));
    EXPECT_EQ(scene_rect(*find_item(row, "release_note_version")).x(), column.x() + 14);
    EXPECT_EQ(scene_rect(*find_item(row, "release_note_date")).right(), column.right());
    qreal below = head.bottom();
    for (const char* part : {"ReleaseNoteSummary", "ReleaseNoteBody"}) {
      if (QQuickItem* found = find_item(row, part)) {
        EXPECT_EQ(scene_rect(*found).y(), below + 5) << part;
        below = scene_rect(*found).bottom();
      }
    }
    EXPECT_EQ(column.bottom(), below);
    y = column.bottom() + 15;
  }

  // Started by hand, with the badge: field, Change…, a 34 px gap, Skip, Update; the hint 7
  // above the row; the badge flush right, 24 high, centred in the summary line.
  state().set_started_standalone(true);
  state().set_update_required(true);
  state().set_release_note_rows(note_rows({}));
  settle();
  const QRectF field = rect("InstallFolderField");
  EXPECT_EQ(field, QRectF(20, 390, rect("ChangeFolderButton").x() - 10 - 20, 34));
  expect_button("ChangeFolderButton", 390);
  EXPECT_EQ(rect("skip_button").x(), rect("ChangeFolderButton").right() + 34);
  EXPECT_EQ(rect("update_button").right(), 580);
  const QRectF hint = rect("InstallFolderHint");
  EXPECT_EQ(hint, QRectF(20, 390 - 7 - hint.height(), 560, hint.height()));
  const QRectF badge = rect("required_update_pill");
  const QRectF line = rect("update_header_line");
  EXPECT_EQ(line.topLeft(), QPointF(20, 60));
  EXPECT_EQ(badge.right(), 580);
  EXPECT_EQ(badge.height(), 24);
  EXPECT_GE(line.height(), 24);
  EXPECT_EQ(badge.y(), line.y() + (line.height() - 24) / 2);
  // The header fits the page: the size text stands before the badge or under the line.
  const QRectF size = rect("update_size_text");
  EXPECT_TRUE(size.right() + 10 <= badge.x() || size.top() >= line.bottom());
  const QRectF empty_view = rect("notes_view");
  EXPECT_EQ(rect("NoChangelogLabel"),
            QRectF(empty_view.x() + 13, empty_view.y() + 13, empty_view.width() - 23,
                   rect("NoChangelogLabel").height()));
}

// The download size is never cut: where the summary line has no room for it (Russian with the
// badge), it stands whole on a line of its own under the line, at the left, and the caption
// and the notes box start lower by that line; otherwise the header is the one line.
TEST_P(PageGeometryTest, DownloadSizeIsWholeOnTheSummaryLineOrUnderIt) {
  const bool russian = GetParam() == std::string("ru");
  state().set_download_size_text(russian ? "48.3 МБ" : "48.3 MB");
  state().set_release_note_rows(note_rows(sample_notes(2)));
  show_page(Screen::UpdateAvailablePage);
  for (bool required : {false, true}) {
    SCOPED_TRACE(required ? "with the badge" : "without the badge");
    state().set_update_required(required);
    settle();
    QQuickItem& size_item = item("update_size_text");
    EXPECT_FALSE(size_item.property("truncated").toBool());
    EXPECT_GE(size_item.width(), size_item.implicitWidth());
    EXPECT_FALSE(item("update_version_text").property("truncated").toBool());
    const QRectF line = rect("update_header_line");
    const QRectF header = rect("update_header_row");
    const QRectF size = rect("update_size_text");
    if (required) {
      EXPECT_EQ(line.height(), 24);
    }
    if (russian && required) {
      EXPECT_EQ(size.topLeft(), QPointF(20, line.bottom()));
      EXPECT_EQ(size.height(), size_item.implicitHeight());
      EXPECT_EQ(header, QRectF(20, 60, 560, line.height() + size.height()));
    } else {
      EXPECT_EQ(size.x(), rect("update_version_text").right() + 10);
      EXPECT_EQ(size.bottom(), line.bottom());
      EXPECT_EQ(header, line);
    }
    const QRectF caption = rect("whats_new_caption");
    EXPECT_EQ(caption.y(), header.bottom() + 12);
    EXPECT_EQ(rect("notes_box").y(), caption.bottom() + 12);
    save_screenshot(window(), std::string("update_header_") +
                                  (required ? "required_" : "optional_") + GetParam());
  }
}

TEST_P(PageGeometryTest, ChannelChooserAndPopup) {
  show_page(Screen::UpToDatePage);
  const QRectF chooser = rect("ChannelChooser");
  EXPECT_EQ(chooser.right(), 427);
  EXPECT_EQ(chooser.width(), std::max(88.0, item("channel_name").implicitWidth() + 52));
  EXPECT_EQ(rect("channel_box"), QRectF(chooser.x(), 7, chooser.width(), 26));
  EXPECT_EQ(rect("channel_name"), QRectF(chooser.x() + 29, 7, chooser.width() - 52, 26));
  click_item("channel_touch");
  settle();
  const QRectF panel = scene_rect(*item("ChannelPopupRow_0").parentItem());
  EXPECT_EQ(panel, QRectF(chooser.x(), 39, std::max(chooser.width(), 128.0), 4 * 32 + 8));
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(rect(QString("ChannelPopupRow_%1").arg(row)),
              QRectF(panel.x() + 4, panel.y() + 4 + 32 * row, panel.width() - 8, 32));
  }
  // A long name widens the chooser leftwards; its right end stays.
  state().set_channels({"a-much-longer-channel-name"});
  settle();
  EXPECT_GT(rect("ChannelChooser").width(), 88);
  EXPECT_EQ(rect("ChannelChooser").right(), 427);
}

// Everything drawn stands inside the window, and every text inside its own box; clipping
// items (the scrolled notes) are checked as a whole.
void expect_inside_window(QQuickItem& item, const std::string& page) {
  if (!item.isVisible() || item.opacity() == 0) return;
  const QRectF r = scene_rect(item);
  if (r.width() > 0 && r.height() > 0) {
    EXPECT_TRUE(QRectF(0, 0, 600, 440).contains(r))
        << page << ": " << item.metaObject()->className() << " " << item.objectName().toStdString()
        << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  if (item.inherits("QQuickText") && r.width() > 0) {
    EXPECT_LE(item.property("contentWidth").toReal(), item.width() + 0.5)
        << page << ": " << item.objectName().toStdString();
    EXPECT_LE(item.property("contentHeight").toReal(), item.height() + 0.5)
        << page << ": " << item.objectName().toStdString();
  }
  if (item.clip()) return;
  for (QQuickItem* child : item.childItems()) expect_inside_window(*child, page);
}

TEST_P(PageGeometryTest, LongTextsStayInsideTheWindow) {
  QString word;
  for (int i = 0; i < 40; ++i) word += "verylongword";
  QString words;
  for (int i = 0; i < 400; ++i) words += "long words ";
  const QString path = "/home/user/" + word + "/" + word + "/Kelvaro";
  state().set_installed_version("1." + word + ".0");
  state().set_latest_version("2." + word + ".0");
  state().set_download_size_text(word);
  state().set_done_version(word);
  state().set_error_message(words + word);
  state().set_install_path(path);
  state().set_phase_text(words + word);
  state().set_progress_text(words);
  state().set_started_standalone(true);
  state().set_update_required(true);
  state().set_can_cancel(true);
  state().set_delete_all_data(true);
  state().set_release_note_rows(
      note_rows({{word.toStdString(), word.toStdString(), (words + word).toStdString(),
                  (words + word + " **" + words + "**").toStdString()},
                 {"1.0", "", word.toStdString(), word.toStdString()}}));
  for (int screen = 0; screen < 8; ++screen) {
    show_page(screen_at(screen));
    expect_inside_window(*window().contentItem(), page_names[screen]);
    save_screenshot(window(), std::string("long_texts_") + page_names[screen] + "_" + GetParam());
  }
  // The notes wrap in the row, except its head, which the horizontal bar reaches.
  show_page(Screen::UpdateAvailablePage);
  EXPECT_TRUE(item("notes_horizontal_bar").isVisible());
  QQuickItem& summary = item("ReleaseNoteSummary");
  EXPECT_LE(summary.property("contentWidth").toReal(), summary.width() + 0.5);
}

}  // namespace
}  // namespace kelvaro::test
