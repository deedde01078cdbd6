// What the shell shows to accessibility tools: its texts, images, buttons and links, each with
// its label, the dialogs and the menu as dialog nodes named by their titles, the closed layers
// among them as not showing, and nothing beneath an open one.

#include <QAccessible>

#include "tests/window/window_fixture.h"
#include "window/about.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

using AccessibilityTest = BothLanguagesTest;

INSTANTIATE_TEST_SUITE_P(BothLanguages, AccessibilityTest, ::testing::Values("en", "ru"));

using Node = std::pair<QAccessible::Role, QString>;

void walk(QAccessibleInterface* node, std::vector<Node>& out) {
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    ASSERT_NE(child, nullptr);
    out.emplace_back(child->role(), child->text(QAccessible::Name));
    walk(child, out);
  }
}

// The nodes that say they show.
void walk_showing(QAccessibleInterface* node, std::vector<Node>& out) {
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    ASSERT_NE(child, nullptr);
    if (!child->state().invisible) out.emplace_back(child->role(), child->text(QAccessible::Name));
    walk_showing(child, out);
  }
}

QString tr(const char* english) {
  return QCoreApplication::translate("UpdaterWindow", english);
}

TEST_P(AccessibilityTest, TheShellsTextsImagesButtonsAndLinks) {
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(QAccessible::Name), tr("Kelvaro Updater"));
  std::vector<Node> nodes;
  walk(root, nodes);

  const auto text = [](const QString& label) { return Node(QAccessible::StaticText, label); };
  const auto button = [](const QString& label) { return Node(QAccessible::Button, label); };
  const std::vector<Node> shell = {
      {QAccessible::Graphic, ""},  // the title-bar glyph
      text(tr("Kelvaro Updater")),
      button(tr("Language")),
      button(tr("Menu")),
      button(tr("Minimise")),
      button(tr("Close")),
      text(tr("Checking for updates…")),  // the page of the start screen
  };
  const std::vector<Node> layers = {
      {QAccessible::AlertMessage, tr("Required update")},
      text(tr("Required update")),
      text(tr("This is a required update — without it Kelvaro may work unreliably.")),
      button(tr("Skip anyway")),
      button(tr("Update")),
      {QAccessible::Dialog, tr("Administrator rights denied")},
      text(tr("Administrator rights denied")),
      text(fill_placeholders(tr("Install without administrator rights to {}?"), {fallback_folder})),
      button(tr("Cancel")),
      button(tr("Yes, change folder")),
      {QAccessible::AlertMessage, tr("Can't install here")},
      text(tr("Can't install here")),
      text(fill_placeholders(tr("The folder {} is the Kelvaro source tree — installing there would "
                                "overwrite the sources. Choose another folder."),
                             {source_folder})),
      button(tr("OK")),
      {QAccessible::Dialog, tr("Kelvaro Updater")},
      {QAccessible::Graphic, ""},  // the menu's icon
      text(tr("Kelvaro Updater")),
      text(fill_placeholders(tr("Version {}"), {"0.2.0"})),
      text(tr("Installer and updater for Kelvaro.")),
      {QAccessible::Link, About::website_text()},
      {QAccessible::Link, About::toolkit_text()},  // the badge, with its picture
      {QAccessible::Graphic, tr("Built with Qt")},
      button(tr("Verify integrity")),
      button(tr("Remove Kelvaro…")),
      button(tr("Close")),
  };
  std::vector<Node> expected = shell;
  expected.insert(expected.end(), layers.begin(), layers.end());
  EXPECT_EQ(nodes, expected);
  // The closed layers are there, but none says it shows.
  std::vector<Node> showing;
  walk_showing(root, showing);
  EXPECT_EQ(showing, shell);
  // An open one does, its node named by its title and described by its message, and nothing
  // beneath it is there: the title bar and the page are hidden until it closes.
  state().set_source_tree_dialog_open(true);
  showing.clear();
  walk_showing(root, showing);
  const QString refusal = fill_placeholders(
      tr("The folder {} is the Kelvaro source tree — installing there would overwrite the sources. "
         "Choose another folder."),
      {source_folder});
  EXPECT_EQ(showing, (std::vector<Node>{{QAccessible::AlertMessage, tr("Can't install here")},
                                        text(tr("Can't install here")),
                                        text(refusal),
                                        button(tr("OK"))}));
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&item("source_tree_dialog_card"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(QAccessible::Description), refusal);
  // The menu over it hides it in turn.
  state().set_menu_open(true);
  showing.clear();
  walk_showing(root, showing);
  ASSERT_FALSE(showing.empty());
  EXPECT_EQ(showing.front(), Node(QAccessible::Dialog, tr("Kelvaro Updater")));
  EXPECT_EQ(std::count(showing.begin(), showing.end(), text(refusal)), 0);
  state().set_menu_open(false);
  state().set_source_tree_dialog_open(false);
  showing.clear();
  walk_showing(root, showing);
  EXPECT_EQ(showing, shell);

  // An open language popup adds its list: a list item per language, the current one selected.
  click_item("language_button");
  std::vector<Node> with_popup;
  walk(root, with_popup);
  expected.insert(expected.end(), {{QAccessible::List, tr("Language")},
                                   {QAccessible::ListItem, "Русский"},
                                   {QAccessible::ListItem, "English"}});
  EXPECT_EQ(with_popup, expected);
}

}  // namespace
}  // namespace kelvaro::test
