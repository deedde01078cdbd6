// The release notes as a screen reader meets them: each note one item of the notes' list that
// says the whole note and holds the row's texts, whose text a review reads; the note the keys
// move to is the reader's current item; a note's links lie on their words and are offscreen
// while scrolled out of view; and the nodes go with their rows.

#include <QAccessible>
#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>
#include <QTextDocumentFragment>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

// Notes in the test's language, as the controller gives them: the newest with a link at its
// end, another note, and the oldest with a link, which lies below the view at first.
std::vector<NoteCase> notes_in(bool russian) {
  std::string filler;
  for (int line = 1; line <= 6; ++line)
    filler +=
        (russian ? "- строка изменений " : "- a line of changes ") + std::to_string(line) + "\n";
  if (russian) {
    return {
        {"1.5.0", "2026-03-02", "Быстрее.",
         "**Жирное** начало и *курсив*.\n\n- первый пункт\n\nСм. [сайт](https://kelvaro.app/a)"},
        {"1.4.2", "2026-02-11", "Исправления.", filler},
        {"1.4.1", "2026-01-28", "", filler + "\nСтарая [заметка](https://kelvaro.app/b)."}};
  }
  return {{"1.5.0", "2026-03-02", "Faster.",
           "**Bold** start and *italic* words.\n\n- first item\n\nSee the "
           "[site](https://kelvaro.app/a)"},
          {"1.4.2", "2026-02-11", "Fixes.", filler},
          {"1.4.1", "2026-01-28", "", filler + "\nAn old [note](https://kelvaro.app/b)."}};
}

class NotesAccessibilityTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(updater->select_language(GetParam()));
    notes = notes_in(std::string(GetParam()) == "ru");
    state().set_release_note_rows(note_rows(notes));
    show_page(Screen::UpdateAvailablePage);
  }
  QAccessibleInterface* list() {
    return QAccessible::queryAccessibleInterface(&item("notes_view"));
  }
  // The list's items, in order.
  std::vector<QAccessibleInterface*> note_nodes() {
    std::vector<QAccessibleInterface*> out;
    QAccessibleInterface* notes_list = list();
    for (int i = 0; notes_list != nullptr && i < notes_list->childCount(); ++i) {
      QAccessibleInterface* child = notes_list->child(i);
      if (child != nullptr && child->role() == QAccessible::ListItem) out.push_back(child);
    }
    return out;
  }
  // The body text of a row and its first link's node.
  QQuickItem& body(int row) {
    QQuickItem* found = find_item(item(QString("ReleaseNoteRow_%1").arg(row)), "ReleaseNoteBody");
    EXPECT_NE(found, nullptr) << row;
    return found != nullptr ? *found : item("notes_view");
  }
  QAccessibleInterface* link_of(int row) {
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(&body(row));
    for (int i = 0; text != nullptr && i < text->childCount(); ++i) {
      if (text->child(i) != nullptr && text->child(i)->role() == QAccessible::Link)
        return text->child(i);
    }
    return nullptr;
  }
  // What a text node's text interface gives, whole.
  static QString text_of(QAccessibleInterface& node) {
    QAccessibleTextInterface* text = node.textInterface();
    return text != nullptr ? text->text(0, text->characterCount()) : QString();
  }
  static QString body_words(const NoteCase& note) {
    return note_entry(note).body.rich
               ? QTextDocumentFragment::fromHtml(note_entry(note).body.text).toPlainText()
               : QString::fromStdString(note.notes);
  }

  std::vector<NoteCase> notes;
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, NotesAccessibilityTest, ::testing::Values("en", "ru"));

// Each note, in order: an item named by its version and date, described by its summary and
// words, holding the row's texts, whose text interfaces give the words a review reads.
TEST_P(NotesAccessibilityTest, EachNoteIsAListItemThatSaysTheWholeNote) {
  const auto nodes = note_nodes();
  ASSERT_EQ(nodes.size(), notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(notes[i].version);
    const NoteCase& note = notes[i];
    const QString version = QString::fromStdString(note.version);
    const QString date = QString::fromStdString(note.date);
    const QString summary = QString::fromStdString(note.summary);
    const QString words = body_words(note);
    ASSERT_FALSE(words.isEmpty());
    EXPECT_EQ(nodes[i]->text(QAccessible::Name), version + ", " + date);
    EXPECT_EQ(nodes[i]->text(QAccessible::Description),
              summary.isEmpty() ? words : summary + "\n" + words);
    EXPECT_EQ(nodes[i]->parent(), list());
    EXPECT_FALSE(nodes[i]->state().focused);
    std::vector<QString> texts;
    for (int c = 0; c < nodes[i]->childCount(); ++c) {
      QAccessibleInterface* child = nodes[i]->child(c);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(child->role(), QAccessible::StaticText);
      EXPECT_EQ(child->parent(), nodes[i]);
      EXPECT_EQ(nodes[i]->indexOfChild(child), c);
      EXPECT_EQ(text_of(*child), child->text(QAccessible::Name));
      texts.push_back(text_of(*child));
    }
    std::vector<QString> expected = {version, date};
    if (!summary.isEmpty()) expected.push_back(summary);
    expected.push_back(words);
    EXPECT_EQ(texts, expected);
  }
}

// Down, Up, Page Down, End and Home move the reader's current note, which alone is focused
// while the list has the focus; the view scrolls as it always did.
TEST_P(NotesAccessibilityTest, TheKeysMoveTheReadersCurrentNote) {
  window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  item("notes_view").forceActiveFocus();
  const auto focused = [&] {
    std::vector<int> out;
    const auto nodes = note_nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i]->state().focused) out.push_back(static_cast<int>(i));
    }
    return out;
  };
  EXPECT_EQ(focused(), std::vector<int>{});
  QQuickItem& view = item("notes_flickable");
  const qreal top = view.property("contentY").toReal();
  press(Qt::Key_Down);
  EXPECT_EQ(view.property("contentY").toReal(), top + 40);
  EXPECT_EQ(focused(), std::vector<int>{0});
  for (const auto& [key, note] :
       {std::pair{Qt::Key_Down, 1}, std::pair{Qt::Key_Up, 0}, std::pair{Qt::Key_End, 2},
        std::pair{Qt::Key_Down, 2}, std::pair{Qt::Key_Home, 0}, std::pair{Qt::Key_PageDown, 1},
        std::pair{Qt::Key_Right, 1}}) {
    press(key);
    EXPECT_EQ(focused(), std::vector<int>{note}) << key;
  }
  // Away from the list, no note is the reader's; back on it, the same one is.
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), std::vector<int>{});
  item("notes_view").forceActiveFocus();
  EXPECT_EQ(focused(), std::vector<int>{1});
}

// A link lies on its words (the text finds the link at its node's centre), and is offscreen,
// as the texts around it, while the view has it scrolled out.
TEST_P(NotesAccessibilityTest, LinksLieOnTheirWordsAndAreOffscreenOutOfView) {
  QQuickItem& view = item("notes_flickable");
  const qreal top = view.property("contentY").toReal();
  const qreal end = top + view.property("contentHeight").toReal() - view.height();
  for (const bool at_end : {false, true}) {
    SCOPED_TRACE(at_end ? "at the end" : "at the top");
    view.setProperty("contentY", at_end ? end : top);
    settle();
    for (const int row : {0, 2}) {
      SCOPED_TRACE(row);
      QAccessibleInterface* link = link_of(row);
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(link->parent(), QAccessible::queryAccessibleInterface(&body(row)));
      const bool in_view = (row == 0) != at_end;
      EXPECT_EQ(link->state().offscreen, !in_view);
      EXPECT_EQ(link->state().invisible, !in_view);
      const QPointF centre = body(row).mapFromGlobal(QPointF(link->rect().center()));
      QString found;
      QMetaObject::invokeMethod(&body(row), "linkAt", Q_RETURN_ARG(QString, found),
                                Q_ARG(qreal, centre.x()), Q_ARG(qreal, centre.y()));
      EXPECT_EQ(found, row == 0 ? "https://kelvaro.app/a" : "https://kelvaro.app/b");
    }
  }
  EXPECT_EQ(link_of(0)->text(QAccessible::Name), std::string(GetParam()) == "ru" ? "сайт" : "site");
}

// The nodes of a note and of its link go with the row: a new list leaves no node of the old
// rows for a reader to reach.
TEST_P(NotesAccessibilityTest, NoteAndLinkNodesGoWithTheirRows) {
  ASSERT_NE(link_of(0), nullptr);
  const QAccessible::Id link = QAccessible::uniqueId(link_of(0));
  const auto nodes = note_nodes();
  const QAccessible::Id note = nodes.empty() ? 0 : QAccessible::uniqueId(nodes.front());
  state().set_release_note_rows(note_rows(notes));
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(QAccessible::accessibleInterface(link), nullptr);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(QAccessible::accessibleInterface(note), nullptr);
  EXPECT_EQ(note_nodes().size(), notes.size());
}

}  // namespace
}  // namespace kelvaro::test
