// What the shell shows to accessibility tools: exactly its text and image nodes, with labels.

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

QString tr(const char* english) {
  return QCoreApplication::translate("UpdaterWindow", english);
}

TEST_P(AccessibilityTest, OnlyTheTextsAndImagesOfTheShell) {
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(QAccessible::Name), tr("Kelvaro Updater"));
  std::vector<Node> nodes;
  walk(root, nodes);

  const auto text = [](const QString& label) { return Node(QAccessible::StaticText, label); };
  std::vector<Node> expected = {
      {QAccessible::Graphic, ""},  // the title-bar glyph
      text(tr("Kelvaro Updater")),
      text(tr("Checking for updates…")),  // the page of the start screen
      text(tr("Required update")),
      text(tr("This is a required update — without it Kelvaro may work unreliably.")),
      text(tr("Skip anyway")),
      text(tr("Update")),
      text(tr("Administrator rights denied")),
      text(fill_placeholders(tr("Install without administrator rights to {}?"), {fallback_folder})),
      text(tr("Cancel")),
      text(tr("Yes, change folder")),
      text(tr("Can't install here")),
      text(fill_placeholders(tr("The folder {} is the Kelvaro source tree — installing there would "
                                "overwrite the sources. Choose another folder."),
                             {source_folder})),
      text(tr("OK")),
      {QAccessible::Graphic, ""},  // the menu's icon
      text(tr("Kelvaro Updater")),
      text(fill_placeholders(tr("Version {}"), {"0.2.0"})),
      text(tr("Installer and updater for Kelvaro.")),
      text(About::website_text()),
      {QAccessible::Graphic, About::toolkit_logo_text()},
      text(About::toolkit_text()),
      text(tr("Verify integrity")),
      text(tr("Remove Kelvaro…")),
      text(tr("Close")),
  };
  EXPECT_EQ(nodes, expected);

  // An open language popup adds its rows: the check mark (empty on the other row) and the name.
  click_item("language_button");
  std::vector<Node> with_popup;
  walk(root, with_popup);
  expected.insert(expected.end(), {text("✓"), text("Русский"), text(""), text("English")});
  EXPECT_EQ(with_popup, expected);
}

}  // namespace
}  // namespace kelvaro::test
