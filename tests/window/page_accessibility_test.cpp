// What each page shows to accessibility tools, in tree order: its texts as static text, its
// buttons, check boxes and fields with their roles, each named by the text it shows; and what
// the controls offer them: the press action, the checked state, and nothing pressed beneath an
// open layer.

#include <algorithm>
#include <optional>

#include <QAccessible>
#include <QPointer>
#include <QTest>

#include "tests/window/page_fixture.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

class PageAccessibilityTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(updater->select_language(GetParam()));
  }
  // (role, name) of every accessible node of the window that lies below the item, depth
  // first (a walk has to start at the window: items without a role of their own hide their
  // children from one that starts below them).
  std::vector<std::pair<int, std::string>> walk(QQuickItem& item) {
    std::vector<std::pair<int, std::string>> out;
    add_children(QAccessible::queryAccessibleInterface(&window()), item, out);
    return out;
  }
  static void add_children(QAccessibleInterface* node, QQuickItem& below,
                           std::vector<std::pair<int, std::string>>& out) {
    ASSERT_NE(node, nullptr);
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      ASSERT_NE(child, nullptr);
      auto* child_item = qobject_cast<QQuickItem*>(child->object());
      if (child_item != nullptr && below.isAncestorOf(child_item)) {
        out.emplace_back(child->role(), child->text(QAccessible::Name).toStdString());
      }
      add_children(child, below, out);
    }
  }
  using Nodes = std::vector<std::pair<int, std::string>>;
  static std::pair<int, std::string> text(const QString& name) {
    return {QAccessible::StaticText, name.toStdString()};
  }
  static std::pair<int, std::string> button(const QString& name) {
    return {QAccessible::Button, name.toStdString()};
  }
  static std::pair<int, std::string> box(const QString& name) {
    return {QAccessible::CheckBox, name.toStdString()};
  }
  static std::pair<int, std::string> field(const QString& name) {
    return {QAccessible::EditableText, name.toStdString()};
  }
  // Calls visit on every node below node, depth first.
  template <typename Visit>
  static void for_each_node(QAccessibleInterface* node, const Visit& visit) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (child == nullptr) continue;
      visit(*child);
      for_each_node(child, visit);
    }
  }
  QAccessibleInterface* node_of(const QString& name) {
    return QAccessible::queryAccessibleInterface(&item(name));
  }
  static QString fill(const char* english, const QVariantList& args) {
    return fill_placeholders(tr(english), args);
  }
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, PageAccessibilityTest, ::testing::Values("en", "ru"));

TEST_P(PageAccessibilityTest, EveryPage) {
  state().set_started_standalone(true);
  state().set_update_required(true);
  state().set_can_cancel(true);
  state().set_start_menu_shortcut(false);  // the check glyph is exposed ticked or not
  state().set_release_note_rows(note_rows(
      {{"1.5.0", "2026-03-02", "Faster.", "**New** viewer"}, {"1.4.2", "2026-02-11", "", ""}}));
  const QString path = "/home/user/.local/share/Kelvaro";
  const QString error = "The download failed. Check your internet connection.";
  const std::vector<Nodes> expected = {
      {text(tr("Checking for updates…"))},
      {text(tr("Latest version is installed")),
       text(fill("Kelvaro {} (build {})", {"1.4.2", "317"})), button(tr("Check again")),
       button(tr("Verify integrity")), button(tr("Close"))},
      // The notes' body is text with its words, without the markup.
      {text(tr("Update available")),
       text(fill("{} → {}", {"1.4.2", "1.5.0"})),
       text(fill("Download size: {}", {"48.3 MB"})),
       text(tr("required update")),
       text(tr("WHAT'S NEW")),
       {QAccessible::List, tr("WHAT'S NEW").toStdString()},
       text("1.5.0"),
       text("2026-03-02"),
       text("Faster."),
       text("New viewer"),
       text("1.4.2"),
       text("2026-02-11"),
       text(tr("Empty folder — full download; a folder with Kelvaro — update only.")),
       field(path),
       button(tr("Change…")),
       button(tr("Skip")),
       button(tr("Update"))},
      {text(tr("Install Kelvaro")), text(tr("Choose a folder and options, then install.")),
       text(tr("INSTALL FOLDER")), field(path), button(tr("Browse…")),
       box(tr("Start Menu shortcut")), box(tr("Desktop shortcut")), button(tr("Install"))},
      {text("Downloading…"),
       {QAccessible::ProgressBar, tr("Download progress").toStdString()},
       text("12 / 48 MB  ·  3.4 MB/s"),
       button(tr("Cancel"))},
      {text(fill("Done: Kelvaro {}", {"1.5.0"})), button(tr("Launch Kelvaro")),
       button(tr("Close"))},
      {text(tr("Something went wrong")), text(error),
       text(tr("Details are in the log.")), button(tr("Retry")), button(tr("Close"))},
      {text(tr("Remove Kelvaro")),
       text(fill("This will delete the installation at {} and its shortcuts.", {path})),
       box(fill("Delete all data and settings ({})", {"~/.config/Kelvaro"})), button(tr("Close")),
       button(tr("Remove Kelvaro"))},
  };
  for (int screen = 0; screen < 8; ++screen) {
    SCOPED_TRACE(page_names[screen]);
    EXPECT_EQ(walk(show_page(screen_at(screen))), expected[static_cast<std::size_t>(screen)]);
  }
  // The warning while all data is to go, the empty notes' text.
  state().set_delete_all_data(true);
  EXPECT_EQ(walk(item("UninstallPage"))[3],
            text(tr("This deletes your login, license and settings — cannot be undone.")));
  state().set_release_note_rows(note_rows({}));
  EXPECT_EQ(walk(show_page(Screen::UpdateAvailablePage))[6], text(tr("No changelog available.")));
}

// A page that opens puts the focus on its main control, which tells the reader what the page
// is; the ring shows on it only once a key is pressed, and goes with the next pointer press.
TEST_P(PageAccessibilityTest, EachPageFocusesItsMainControlWhichSaysWhatThePageIs) {
  window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  state().set_can_cancel(true);
  const QString path = "/home/user/.local/share/Kelvaro";
  const QString error = "The download failed. Check your internet connection.";
  const struct {
    Screen screen;
    const char* control;
    QString description;
  } pages[] = {
      {Screen::UpToDatePage, "up_to_date_close_button",
       tr("Latest version is installed") + "\n" + fill("Kelvaro {} (build {})", {"1.4.2", "317"})},
      {Screen::UpdateAvailablePage, "update_button",
       tr("Update available") + "\n" + fill("{} → {}", {"1.4.2", "1.5.0"}) + "\n" +
           fill("Download size: {}", {"48.3 MB"})},
      {Screen::InstallPage, "install_button",
       tr("Install Kelvaro") + "\n" + tr("Choose a folder and options, then install.")},
      {Screen::ProgressPage, "cancel_button", "Downloading…"},
      {Screen::DonePage, "launch_button", fill("Done: Kelvaro {}", {"1.5.0"})},
      {Screen::ErrorPage, "retry_button", tr("Something went wrong") + "\n" + error},
      {Screen::UninstallPage, "remove_button",
       tr("Remove Kelvaro") + "\n" +
           fill("This will delete the installation at {} and its shortcuts.", {path})},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.control);
    show_page(page.screen);
    ASSERT_EQ(window().activeFocusItem(), &item(page.control));
    EXPECT_EQ(node_of(page.control)->text(QAccessible::Description), page.description);
    EXPECT_TRUE(node_of(page.control)->state().focused);
    EXPECT_FALSE(focus_ring_shown(item(page.control)));
  }
  QTest::keyClick(&window(), Qt::Key_Shift);
  EXPECT_TRUE(focus_ring_shown(item("remove_button")));
  click(window(), QPoint(300, 400));
  EXPECT_FALSE(focus_ring_shown(item("remove_button")));
}

// A page that opens while the job behind it is still counted (the controller's writes of the
// page and of the job's end arrive one after the other, in any timing) takes the focus on its
// main control once that control comes out of busy, unless the focus went elsewhere meanwhile.
TEST_P(PageAccessibilityTest, APageOpenedWhileBusyFocusesItsControlOnceIdle) {
  window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  const struct {
    Screen screen;
    const char* control;
  } pages[] = {{Screen::ErrorPage, "retry_button"},
               {Screen::UpdateAvailablePage, "update_button"},
               {Screen::InstallPage, "install_button"},
               {Screen::UninstallPage, "remove_button"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.control);
    state().set_screen(Screen::CheckingPage);
    state().set_busy(true);
    show_page(page.screen);
    ASSERT_FALSE(item(page.control).isEnabled());
    state().set_busy(false);
    QQuickItem& control = item(page.control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().activeFocusItem() == &control; }, 5000));
    EXPECT_TRUE(node_of(page.control)->state().focused);
  }
  // Moved by the keys before the job ended: the focus stays where the keys put it.
  state().set_screen(Screen::CheckingPage);
  state().set_busy(true);
  show_page(Screen::ErrorPage);
  press(Qt::Key_Tab);
  QQuickItem* chosen = window().activeFocusItem();
  ASSERT_NE(chosen, nullptr);
  state().set_busy(false);
  auto* timer = window().contentItem()->findChild<QObject*>("page_focus_timer");
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->property("running").toBool(); }, 5000));
  EXPECT_EQ(window().activeFocusItem(), chosen);
}

// The progress bar is one to assistive technology: its value in whole per cent within its
// range, following the progress, and the figures as its description.
TEST_P(PageAccessibilityTest, TheProgressBarReportsItsValueWithTheFigures) {
  state().set_progress(0.25);
  show_page(Screen::ProgressPage);
  QAccessibleInterface* bar = node_of("ProgressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  EXPECT_EQ(bar->text(QAccessible::Name), tr("Download progress"));
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toDouble(), 25);
  EXPECT_EQ(bar->valueInterface()->minimumValue().toDouble(), 0);
  EXPECT_EQ(bar->valueInterface()->maximumValue().toDouble(), 100);
  EXPECT_EQ(bar->text(QAccessible::Description), state().progress_text());
  for (const auto& [progress, value] :
       {std::pair{0.504, 50.0}, std::pair{1.7, 100.0}, std::pair{-1.0, 0.0}}) {
    state().set_progress(progress);
    EXPECT_EQ(bar->valueInterface()->currentValue().toDouble(), value) << progress;
  }
  state().set_progress_text("24 / 48 MB");
  EXPECT_EQ(bar->text(QAccessible::Description), "24 / 48 MB");
}

// Every control of the up-to-date page and of the offer, the title bar's included, is a button,
// box or field named by its text (the title bar's by what they do) that assistive technology
// can press; a check box tells its state.
TEST_P(PageAccessibilityTest, ControlsOfferTheirRoleNameAndPress) {
  ActionLog log(actions());
  state().set_started_standalone(true);
  const QString path = "/home/user/.local/share/Kelvaro";
  const struct {
    Screen screen;
    std::vector<std::pair<const char*, std::pair<int, std::string>>> controls;
  } pages[] = {
      {Screen::UpToDatePage,
       {{"channel_box", {QAccessible::ComboBox, tr("Channel").toStdString()}},
        {"language_button", button(tr("Language"))},
        {"menu_button", button(tr("Menu"))},
        {"minimize_button", button(tr("Minimise"))},
        {"close_button", button(tr("Close"))},
        {"check_again_button", button(tr("Check again"))},
        {"verify_button", button(tr("Verify integrity"))},
        {"up_to_date_close_button", button(tr("Close"))}}},
      {Screen::UpdateAvailablePage,
       {{"InstallFolderField", field(path)},
        {"ChangeFolderButton", button(tr("Change…"))},
        {"skip_button", button(tr("Skip"))},
        {"update_button", button(tr("Update"))}}},
  };
  for (const auto& page : pages) {
    show_page(page.screen);
    for (const auto& [name, role_and_name] : page.controls) {
      SCOPED_TRACE(name);
      QAccessibleInterface* node = node_of(name);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->role(), role_and_name.first);
      EXPECT_EQ(node->text(QAccessible::Name).toStdString(), role_and_name.second);
      ASSERT_NE(node->actionInterface(), nullptr);
      EXPECT_TRUE(node->actionInterface()->actionNames().contains(
          QAccessibleActionInterface::pressAction()));
      EXPECT_TRUE(node->state().focusable);
      EXPECT_FALSE(node->state().invisible);
    }
  }
  // The field holds the path as its text, read-only.
  QAccessibleInterface* folder = node_of("InstallFolderField");
  EXPECT_TRUE(folder->state().readOnly);
  EXPECT_EQ(folder->text(QAccessible::Value), path);

  // A press through assistive technology is a click; beneath the open menu it is nothing.
  node_of("update_button")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(log.take(), std::vector<std::string>{"accept_update()"});
  state().set_menu_open(true);
  for (const char* name : {"update_button", "skip_button", "ChangeFolderButton", "menu_button"})
    node_of(name)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(state().menu_open());
  EXPECT_TRUE(log.take().empty());
  state().set_menu_open(false);

  // The check boxes of the install page carry their state and toggle.
  show_page(Screen::InstallPage);
  state().set_desktop_shortcut(true);
  QAccessibleInterface* desktop = node_of("desktop_checkbox");
  EXPECT_EQ(desktop->role(), QAccessible::CheckBox);
  EXPECT_TRUE(desktop->state().checkable);
  EXPECT_TRUE(desktop->state().checked);
  desktop->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(state().desktop_shortcut());
  EXPECT_FALSE(desktop->state().checked);
}

// While a job runs, the controls dimmed for it are disabled to assistive technology too, and
// enabled again after; static text is never offered as focusable, on any page.
TEST_P(PageAccessibilityTest, DimmedControlsAreDisabledAndTextIsNotFocusable) {
  show_page(Screen::UpToDatePage);
  state().set_menu_open(true);
  for (const bool busy : {true, false}) {
    state().set_busy(busy);
    for (const char* name : {"check_again_button", "verify_button", "menu_verify", "menu_remove"}) {
      EXPECT_EQ(node_of(name)->state().disabled, busy) << name << " busy " << busy;
    }
  }
  EXPECT_FALSE(node_of("up_to_date_close_button")->state().disabled);
  state().set_menu_open(false);
  state().set_release_note_rows(note_rows(sample_notes(2)));
  for (const Screen screen : {Screen::UpToDatePage, Screen::UpdateAvailablePage,
                              Screen::InstallPage, Screen::ErrorPage}) {
    show_page(screen);
    int texts = 0;
    for_each_node(QAccessible::queryAccessibleInterface(&window()), [&](QAccessibleInterface& n) {
      if (n.role() != QAccessible::StaticText) return;
      ++texts;
      EXPECT_FALSE(n.state().focusable) << n.text(QAccessible::Name).toStdString();
    });
    EXPECT_GT(texts, 0);
  }
}

// A note row scrolled out of the view is offscreen, and shows again once scrolled back in; the
// vertical bar reads the place in per cent of the notes, the horizontal one, with nothing to
// scroll, is not in the tree.
TEST_P(PageAccessibilityTest, NoteRowsOutOfViewAreOffscreenAndTheBarsReadThePlace) {
  state().set_release_note_rows(note_rows(sample_notes(8)));
  show_page(Screen::UpdateAvailablePage);
  auto version_of = [&](int row) {
    auto* version = item(QString("ReleaseNoteRow_%1").arg(row))
                        .findChild<QQuickItem*>("release_note_version");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(version);
    EXPECT_NE(node, nullptr) << row;
    return node != nullptr ? node->state() : QAccessible::State{};
  };
  QAccessibleInterface* bar = node_of("notes_vertical_bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->role(), QAccessible::ScrollBar);
  ASSERT_NE(bar->valueInterface(), nullptr);
  const double end = bar->valueInterface()->maximumValue().toDouble();
  EXPECT_GT(end, 0);
  EXPECT_LT(end, 100);
  EXPECT_EQ(bar->valueInterface()->minimumValue().toDouble(), 0);
  EXPECT_FALSE(bar->state().invisible);
  // The horizontal bar, with nothing to scroll, is not in the tree.
  const Nodes in_view = walk(item("notes_view"));
  EXPECT_EQ(std::count_if(in_view.begin(), in_view.end(),
                          [](const auto& node) { return node.first == QAccessible::ScrollBar; }),
            1);
  QQuickItem& notes = item("notes_flickable");
  const qreal top = notes.property("contentY").toReal();
  for (const bool at_end : {false, true, false}) {
    SCOPED_TRACE(at_end ? "at the end" : "at the top");
    notes.setProperty("contentY", at_end ? top + notes.property("contentHeight").toReal() -
                                               notes.height()
                                         : top);
    settle();
    EXPECT_EQ(version_of(0).invisible, at_end);
    EXPECT_EQ(version_of(0).offscreen, at_end);
    EXPECT_EQ(version_of(7).invisible, !at_end);
    EXPECT_NEAR(bar->valueInterface()->currentValue().toDouble(), at_end ? end : 0, 0.01);
  }
}

TEST_P(PageAccessibilityTest, ChannelChooserAndPopup) {
  show_page(Screen::UpToDatePage);
  EXPECT_EQ(walk(item("ChannelChooser")),
            (Nodes{{QAccessible::ComboBox, tr("Channel").toStdString()}, text("stable")}));
  EXPECT_EQ(node_of("channel_box")->text(QAccessible::Description), "stable");
  click_item("channel_touch");
  for (int row = 0; row < 4; ++row) {
    QAccessibleInterface* node = node_of(QString("ChannelPopupRow_%1").arg(row));
    EXPECT_EQ(node->role(), QAccessible::ListItem) << row;
    EXPECT_EQ(node->text(QAccessible::Name), state().channels()[row]) << row;
    EXPECT_EQ(node->state().selected, row == 0) << row;
    EXPECT_TRUE(
        node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
}

// A note's link is a node of its own below the note's text, named by its text, valued by its
// target and found where its text says; it goes with the text, so that a reader still holding
// it once the page changed finds nothing, not a text that is gone.
TEST_P(PageAccessibilityTest, NoteLinksAreNodesThatGoWithTheirText) {
  state().set_release_note_rows(note_rows(sample_notes(1)));
  show_page(Screen::UpdateAvailablePage);
  QPointer<QQuickItem> body = &item("ReleaseNoteBody");
  QAccessibleInterface* text = QAccessible::queryAccessibleInterface(body.data());
  ASSERT_NE(text, nullptr);
  std::vector<QAccessible::Id> links;
  for (int i = 0; i < text->childCount(); ++i) {
    QAccessibleInterface* link = text->child(i);
    ASSERT_NE(link, nullptr);
    if (link->role() != QAccessible::Link) continue;
    EXPECT_EQ(link->text(QAccessible::Name), "pinned");
    EXPECT_EQ(link->text(QAccessible::Value), "https://kelvaro.app/notes/150");
    ASSERT_NE(link->hyperlinkInterface(), nullptr);
    EXPECT_EQ(link->hyperlinkInterface()->anchorTarget(), "https://kelvaro.app/notes/150");
    EXPECT_TRUE(link->isValid());
    EXPECT_EQ(link->parent(), text);
    EXPECT_EQ(text->indexOfChild(link), i);
    EXPECT_EQ(text->child(i), link);
    links.push_back(QAccessible::uniqueId(link));
  }
  ASSERT_EQ(links.size(), 1u);

  show_page(Screen::ProgressPage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.isNull(); }, 5000)) << "the notes stay";
  for (const QAccessible::Id id : links) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

}  // namespace
}  // namespace kelvaro::test
