// What each page shows to accessibility tools: exactly its texts, as static text with the
// text shown as the name, in tree order; nothing else has a role.

#include <QAccessible>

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
  static std::vector<std::pair<int, std::string>> texts(const std::vector<QString>& names) {
    std::vector<std::pair<int, std::string>> out;
    for (const QString& name : names) out.emplace_back(QAccessible::StaticText, name.toStdString());
    return out;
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
  const std::vector<std::vector<QString>> expected = {
      {tr("Checking for updates…")},
      {"✓", tr("Latest version is installed"), fill("Kelvaro {} (build {})", {"1.4.2", "317"}),
       tr("Check again"), tr("Verify integrity"), tr("Close")},
      // The notes' body is no accessible text.
      {tr("Update available"), fill("{} → {}", {"1.4.2", "1.5.0"}),
       fill("Download size: {}", {"48.3 MB"}), tr("required update"), tr("WHAT'S NEW"), "1.5.0",
       "2026-03-02", "Faster.", "1.4.2", "2026-02-11",
       tr("Empty folder — full download; a folder with Kelvaro — update only."), path,
       tr("Change…"), tr("Skip"), tr("Update")},
      {tr("Install Kelvaro"), tr("Choose a folder and options, then install."),
       tr("INSTALL FOLDER"), path, tr("Browse…"), "✓", tr("Start Menu shortcut"), "✓",
       tr("Desktop shortcut"), tr("Install")},
      {"Downloading…", "12 / 48 MB  ·  3.4 MB/s", tr("Cancel")},
      {"✓", fill("Done: Kelvaro {}", {"1.5.0"}), tr("Launch Kelvaro"), tr("Close")},
      {"!", tr("Something went wrong"), error, tr("Details are in the log."), tr("Retry"),
       tr("Close")},
      {tr("Remove Kelvaro"),
       fill("This will delete the installation at {} and its shortcuts.", {path}), "✓",
       fill("Delete all data and settings ({})", {"~/.config/Kelvaro"}), tr("Close"),
       tr("Remove Kelvaro")},
  };
  for (int screen = 0; screen < 8; ++screen) {
    SCOPED_TRACE(page_names[screen]);
    EXPECT_EQ(walk(show_page(screen_at(screen))),
              texts(expected[static_cast<std::size_t>(screen)]));
  }
  // The warning while all data is to go, the empty notes' text.
  state().set_delete_all_data(true);
  EXPECT_EQ(walk(item("UninstallPage"))[4],
            texts({tr("This deletes your login, license and settings — cannot be undone.")})[0]);
  state().set_release_note_rows(note_rows({}));
  EXPECT_EQ(walk(show_page(Screen::UpdateAvailablePage))[5],
            texts({tr("No changelog available.")})[0]);
}

TEST_P(PageAccessibilityTest, ChannelChooserAndPopup) {
  show_page(Screen::UpToDatePage);
  EXPECT_EQ(walk(item("ChannelChooser")), texts({"stable"}));
  click_item("channel_touch");
  for (int row = 0; row < 4; ++row) {
    QQuickItem& popup_row = item(QString("ChannelPopupRow_%1").arg(row));
    EXPECT_EQ(walk(popup_row), texts({row == 0 ? "✓" : "", state().channels()[row]})) << row;
  }
}

}  // namespace
}  // namespace kelvaro::test
