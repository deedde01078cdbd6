// The update page's release notes: one row per element, rebuilt with every new list, the
// first row highlighted, notes shown whole and never loading anything, the scroll view.

#include <chrono>

#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

class UpdatePageTest : public PageTest {
 protected:
  void show_notes(const std::vector<NoteCase>& notes) {
    state().set_release_note_rows(note_rows(notes));
    show_page(Screen::UpdateAvailablePage);
  }
  int row_count() {
    int rows = 0;
    while (exists(QString("ReleaseNoteRow_%1").arg(rows))) ++rows;
    return rows;
  }
  QQuickItem& row(int index) { return item(QString("ReleaseNoteRow_%1").arg(index)); }
  QQuickItem* row_part(int index, const char* name) { return find_item(row(index), name); }
  QQuickItem& view() { return item("notes_flickable"); }
  // How far the notes are scrolled down and the farthest they can be.
  qreal content_y() {
    return view().property("contentY").toReal() - view().property("originY").toReal();
  }
  qreal end_y() { return view().property("contentHeight").toReal() - view().height(); }
  // Sends a mouse wheel turn (an angle of 120 is one notch) at the notes.
  void wheel(QPoint angle) {
    const QPointF at = centre_of(item("notes_view"));
    QWheelEvent event(at, window().mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window(), &event);
  }
};

TEST_F(UpdatePageTest, OneRowPerElementInListOrder) {
  for (int count : {0, 1, 8}) {
    SCOPED_TRACE(count);
    const std::vector<NoteCase> notes = sample_notes(count);
    show_notes(notes);
    ASSERT_EQ(row_count(), count);
    EXPECT_EQ(exists("NoChangelogLabel"), count == 0);
    for (int i = 0; i < count; ++i) {
      const NoteCase& note = notes[static_cast<std::size_t>(i)];
      EXPECT_EQ(row_part(i, "release_note_version")->property("text").toString().toStdString(),
                note.version);
      EXPECT_EQ(row_part(i, "release_note_date")->property("text").toString().toStdString(),
                note.date);
      QQuickItem* summary = row_part(i, "ReleaseNoteSummary");
      ASSERT_EQ(summary != nullptr, !note.summary.empty()) << i;
      if (summary) {
        EXPECT_EQ(summary->property("text").toString().toStdString(), note.summary);
      }
      EXPECT_EQ(row_part(i, "ReleaseNoteBody") != nullptr, !note.notes.empty()) << i;
    }
    state().set_screen(Screen::CheckingPage);
  }
}

TEST_F(UpdatePageTest, ANewListRebuildsEveryRow) {
  show_notes(sample_notes(3));
  std::vector<QPointer<QQuickItem>> old_rows;
  for (int i = 0; i < 3; ++i) old_rows.emplace_back(&row(i));
  state().set_release_note_rows(note_rows(sample_notes(3)));  // equal rows, a new list
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& old : old_rows) EXPECT_TRUE(old.isNull());
  EXPECT_EQ(row_count(), 3);
  state().set_release_note_rows(note_rows({}));
  EXPECT_EQ(row_count(), 0);
  EXPECT_TRUE(exists("NoChangelogLabel"));
  state().set_release_note_rows(nullptr);  // no list at all counts as an empty one
  EXPECT_TRUE(exists("NoChangelogLabel"));
}

TEST_F(UpdatePageTest, OnlyTheFirstRowIsHighlighted) {
  for (int count : {1, 3}) {
    show_notes(sample_notes(count));
    for (int i = 0; i < count; ++i) {
      const bool first = i == 0;
      EXPECT_EQ(row_part(i, "release_note_version")->property("color").value<QColor>(),
                QColor(first ? "#9cc2ff" : "#e9e9ee"));
      EXPECT_EQ(row_part(i, "release_note_dot")->property("color").value<QColor>(),
                QColor(first ? "#3b82f6" : "#9a9aa4"));
    }
  }
}

// What Qt's rich text makes of a body: the same parser as the row's Text.
QString shown_text(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText();
}

TEST_F(UpdatePageTest, NotesAndFeedTextsShowEveryWordAndLoadNothing) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int requests = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    ++requests;
    delete server.nextPendingConnection();
  });
  const std::string image = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/i.png";
  struct Case {
    std::string notes;
    std::vector<QString> words;
  };
  const std::vector<Case> cases = {
      {"first<br>second", {"first", "second"}},
      {"before <b>bold and after\n\nnext paragraph", {"before", "bold", "after", "next"}},
      {"look <img src=\"" + image + "\"> here",
       {"look", "<img", QString::fromStdString(image), "here"}},
      {"![icon](" + image + ") text", {"icon", "text"}},
      {"<script>alert('hi')</script>\ntail", {"<script>alert('hi')</script>", "tail"}},
      {"<!-- hidden? --> visible", {"<!--", "hidden?", "-->", "visible"}},
  };
  std::vector<NoteCase> notes;
  for (const Case& c : cases) notes.push_back({"1.0.0", "2026-01-01", "", c.notes});
  // The feed's own texts around the notes (versions, date, summary) and the size are never
  // markup: they show as written.
  const std::string tag = "<img src=\"" + image + "\">";
  notes.push_back({tag + "<b>1.0</b>", "<b>2026</b>" + tag, tag + " <b>summary</b>", ""});
  state().set_installed_version(QString::fromStdString(tag + "<b>1.4</b>"));
  state().set_latest_version(QString::fromStdString("<b>1.5</b>" + tag));
  state().set_download_size_text(QString::fromStdString("<b>48</b> " + tag));
  show_notes(notes);
  const std::vector<std::pair<QQuickItem*, std::string>> feed_texts = {
      {&item("update_version_text"), tag + "<b>1.4</b> → <b>1.5</b>" + tag},
      {&item("update_size_text"), "Download size: <b>48</b> " + tag},
      {row_part(int(cases.size()), "release_note_version"), tag + "<b>1.0</b>"},
      {row_part(int(cases.size()), "release_note_date"), "<b>2026</b>" + tag},
      {row_part(int(cases.size()), "ReleaseNoteSummary"), tag + " <b>summary</b>"},
  };
  for (const auto& [text, shown] : feed_texts) {
    ASSERT_NE(text, nullptr) << shown;
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << shown;
    EXPECT_EQ(text->property("text").toString().toStdString(), shown);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].notes);
    QQuickItem* body = row_part(static_cast<int>(i), "ReleaseNoteBody");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->property("textFormat").toInt(), int(Qt::RichText));
    const QString shown = shown_text(body->property("text").toString());
    for (const QString& word : cases[i].words)
      EXPECT_TRUE(shown.contains(word)) << shown.toStdString();
  }
  // The line break is laid out: the first body has two lines, the one-line body of the image
  // link one.
  EXPECT_GT(row_part(0, "ReleaseNoteBody")->height(),
            1.5 * row_part(3, "ReleaseNoteBody")->height());
  // Nothing may reach the server, and no event says that nothing will: this wait is a time.
  QTest::qWait(300);
  EXPECT_EQ(requests, 0);

  // The same image handed to rich text as a tag is fetched: the server would have seen it.
  QQmlComponent probe(qmlEngine(window().contentItem()));
  probe.setData(QByteArray("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=\"") +
                    QByteArray::fromStdString(image) + "\">' }",
                QUrl("qrc:/probe.qml"));
  std::unique_ptr<QObject> text(probe.create());
  ASSERT_NE(text, nullptr) << probe.errorString().toStdString();
  qobject_cast<QQuickItem*>(text.get())->setParentItem(window().contentItem());
  QTRY_VERIFY_WITH_TIMEOUT(requests > 0, 5000);
}

// Code of any length can be read whole: a long line wraps inside the row, fenced or indented,
// and in the inline-code lines the controller makes of code blocks, with or without blanks.
TEST_F(UpdatePageTest, LongCodeLinesWrapInsideTheRow) {
  std::string spaced;
  for (int i = 0; i < 30; ++i) spaced += "--option-" + std::to_string(i) + "=value ";
  std::string unbroken = "https://kelvaro.app/";
  for (int i = 0; i < 40; ++i) unbroken += "segment" + std::to_string(i) + "/";
  std::vector<NoteCase> notes;
  for (const std::string& line : {spaced, unbroken}) {
    notes.push_back({"1.0.0", "", "", "```\n" + line + "\n```"});
    notes.push_back({"1.0.0", "", "", "    " + line});
    notes.push_back({"1.0.0", "", "", "`" + line + "`  \n`next`  "});
  }
  notes.push_back({"1.0.0", "", "", "`short`"});
  show_notes(notes);
  const qreal one_line = row_part(int(notes.size()) - 1, "ReleaseNoteBody")->height();
  for (int i = 0; i + 1 < int(notes.size()); ++i) {
    SCOPED_TRACE(notes[std::size_t(i)].notes);
    QQuickItem* body = row_part(i, "ReleaseNoteBody");
    ASSERT_NE(body, nullptr);
    const QString shown = shown_text(body->property("text").toString());
    const std::string& line = i < 3 ? spaced : unbroken;
    EXPECT_TRUE(shown.contains(QString::fromStdString(line).trimmed())) << shown.toStdString();
    EXPECT_LE(body->property("contentWidth").toReal(), body->width() + 0.5);
    EXPECT_GT(body->height(), 2.5 * one_line);  // over several lines
    EXPECT_LE(scene_rect(*body).right(), scene_rect(item("notes_view")).right());
  }
  // The rows need no sideways scrolling.
  EXPECT_FALSE(item("notes_horizontal_bar").isVisible());
}

// The scroll offset stays while the page lives: the same offer in the other language (a new
// list) keeps the reader's place, within the range of the new rows; a new page starts at 0.
TEST_F(UpdatePageTest, ScrollOffsetStaysWhenTheOfferIsShownAgain) {
  show_notes(sample_notes(8));
  wheel(QPoint(0, -120));
  ASSERT_EQ(content_y(), 60);
  ASSERT_TRUE(updater->select_language("ru"));
  state().set_release_note_rows(note_rows(sample_notes(8)));
  settle();
  EXPECT_EQ(content_y(), 60);
  EXPECT_EQ(row_count(), 8);
  wheel(QPoint(0, -120 * 1000));
  const qreal end = end_y();
  ASSERT_EQ(content_y(), end);
  ASSERT_TRUE(updater->select_language("en"));
  state().set_release_note_rows(note_rows(sample_notes(8)));
  settle();
  EXPECT_EQ(content_y(), end);
  // Fewer rows: the offset is kept within the smaller range.
  state().set_release_note_rows(note_rows(sample_notes(5)));
  settle();
  EXPECT_EQ(content_y(), end_y());
  EXPECT_LT(end_y(), end);
  state().set_release_note_rows(note_rows(sample_notes(1)));
  settle();
  EXPECT_EQ(content_y(), 0);
  // A new page starts at the top.
  state().set_release_note_rows(note_rows(sample_notes(8)));
  wheel(QPoint(0, -120));
  ASSERT_EQ(content_y(), 60);
  state().set_screen(Screen::CheckingPage);
  show_notes(sample_notes(8));
  EXPECT_EQ(content_y(), 0);
}

TEST_F(UpdatePageTest, RefusedNotesAreShownUnstyled) {
  std::vector<ReleaseNoteEntry> entries(1);
  entries[0].version = "1.0.0";
  entries[0].body = StyledText{"**not bold** <b>as written</b>", false};
  entries[0].has_body = true;
  state().set_release_note_rows(new ReleaseNoteModel(std::move(entries)));
  show_page(Screen::UpdateAvailablePage);
  QQuickItem* body = row_part(0, "ReleaseNoteBody");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_EQ(body->property("text").toString(), "**not bold** <b>as written</b>");
}

TEST_F(UpdatePageTest, ScrollBarsShowWhileThereIsSomethingToScroll) {
  show_notes(sample_notes(1));
  EXPECT_FALSE(item("notes_vertical_bar").isVisible());
  EXPECT_FALSE(item("notes_horizontal_bar").isVisible());

  show_notes(sample_notes(8));
  QQuickItem& bar = item("notes_vertical_bar");
  ASSERT_TRUE(bar.isVisible());
  EXPECT_FALSE(item("notes_horizontal_bar").isVisible());
  EXPECT_EQ(scene_rect(bar),
            QRectF(scene_rect(item("notes_view")).right() - 14, scene_rect(item("notes_view")).y(),
                   14, item("notes_view").height()));
  QQuickItem& thumb = item("notes_vertical_bar_thumb");
  EXPECT_EQ(thumb.width(), 2);
  EXPECT_EQ(item("notes_vertical_bar_increase").opacity(), 0);
  hover(window(), centre_of(bar));
  wait_until_still();  // the growth
  EXPECT_EQ(thumb.width(), 6);
  EXPECT_EQ(scene_rect(thumb).right(), scene_rect(bar).right() - 4);
  EXPECT_EQ(item("notes_vertical_bar_increase").opacity(), 1);

  // Arrows move 10 px, within the range; the wheel by its turn.
  click_item("notes_vertical_bar_increase");
  EXPECT_EQ(content_y(), 10);
  click_item("notes_vertical_bar_decrease");
  click_item("notes_vertical_bar_decrease");
  EXPECT_EQ(content_y(), 0);
  wheel(QPoint(0, -120));
  EXPECT_EQ(content_y(), 60);
  wheel(QPoint(0, -120 * 1000));
  EXPECT_EQ(content_y(), end_y());
  EXPECT_EQ(scene_rect(thumb).bottom(), scene_rect(bar).bottom() - 16);
  wheel(QPoint(0, 120 * 1000));
  EXPECT_EQ(content_y(), 0);
  EXPECT_EQ(scene_rect(thumb).top(), scene_rect(bar).top() + 16);

  // A drag on the notes does not move them.
  const QPoint from = centre_of(item("notes_view"));
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, from);
  for (int dy = 10; dy <= 100; dy += 10) QTest::mouseMove(&window(), from - QPoint(0, dy));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 100));
  EXPECT_EQ(content_y(), 0);
}

TEST_F(UpdatePageTest, ALongHeadBringsTheHorizontalBar) {
  show_notes({{std::string(120, '9') + ".0.0", "2026-01-01T00:00:00Z and then some more", "", ""}});
  QQuickItem& bar = item("notes_horizontal_bar");
  ASSERT_TRUE(bar.isVisible());
  const QRectF notes = scene_rect(item("notes_view"));
  EXPECT_EQ(scene_rect(bar), QRectF(notes.x(), notes.bottom() - 14, notes.width(), 14));
  // The row is as wide as its head: the date is whole, at the row's right end.
  QQuickItem& date = *row_part(0, "release_note_date");
  EXPECT_GE(date.width(), date.implicitWidth());
  EXPECT_EQ(scene_rect(date).right(), scene_rect(*row_part(0, "release_note_column")).right());
  wheel(QPoint(-120 * 1000, 0));
  EXPECT_EQ(view().property("contentX").toReal(),
            view().property("contentWidth").toReal() - view().width());
  EXPECT_LE(scene_rect(item("notes_box")).right(), 580);
}

TEST_F(UpdatePageTest, AThousandRowsBuildAndScroll) {
  std::vector<NoteCase> notes = sample_notes(1000);
  QElapsedTimer timer;
  timer.start();
  show_notes(notes);
  std::printf("1000 release-note rows shown in %lld ms\n", static_cast<long long>(timer.elapsed()));
  EXPECT_EQ(view().property("count").toInt(), 1000);
  EXPECT_LT(row_count(), 100);  // rows far from the view are built when they come near
  // The height of the rows not built yet is an estimate, which the rows built on the way
  // correct: a few more turns reach the end.
  for (int turn = 0; turn < 10 && content_y() < end_y(); ++turn) {
    wheel(QPoint(0, -120 * 100000));
    settle();
  }
  EXPECT_EQ(content_y(), end_y());
  // The last row is in view, at the bottom of the list.
  const QRectF last = scene_rect(row(999));
  const QRectF notes_view = scene_rect(item("notes_view"));
  EXPECT_LE(last.bottom(), notes_view.bottom());
  EXPECT_GE(last.top(), notes_view.top());
}

}  // namespace
}  // namespace kelvaro::test
