// Pictures of the shell, each dialog, the menu and the language popup in English and
// Russian, written to build/artifacts/window/ for a person to look at.

#include <QTest>

#include "tests/window/window_fixture.h"

namespace kelvaro::test {
namespace {

class ScreenshotTest : public BothLanguagesTest {
 protected:
  // The picture, after the fades and the pending layout passes are done.
  QImage shot(const std::string& what) {
    QTest::qWait(150);
    settle();
    return save_screenshot(window(), what + "_" + GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, ScreenshotTest, ::testing::Values("en", "ru"));

TEST_P(ScreenshotTest, Shell) {
  const QImage image = shot("shell");
  ASSERT_FALSE(is_blank(image));
  EXPECT_EQ(image.size(), QSize(600, 440));
  EXPECT_EQ(image.pixelColor(300, 300), QColor("#1c1c20"));  // the empty page area
  EXPECT_EQ(image.pixelColor(300, 20), QColor("#26262c"));   // the title bar
}

TEST_P(ScreenshotTest, Dialogs) {
  const struct {
    const char* name;
    void (UiState::*open)(bool);
  } layers[] = {
      {"required_dialog", &UiState::set_required_dialog_open},
      {"admin_dialog", &UiState::set_admin_dialog_open},
      {"source_tree_dialog", &UiState::set_source_tree_dialog_open},
      {"menu", &UiState::set_menu_open},
  };
  for (const auto& layer : layers) {
    (state().*layer.open)(true);
    const QImage image = shot(layer.name);
    EXPECT_FALSE(is_blank(image)) << layer.name;
    // The backdrop dims the page area.
    EXPECT_LT(image.pixelColor(5, 300).lightness(), QColor("#1c1c20").lightness()) << layer.name;
    (state().*layer.open)(false);
  }
}

TEST_P(ScreenshotTest, LanguagePopup) {
  state().set_language_index(GetParam() == std::string("ru") ? 0 : 1);
  click_item("language_button");
  hover(window(), centre_of(item("LanguagePopupRow_0")));
  EXPECT_FALSE(is_blank(shot("language_popup")));
}

}  // namespace
}  // namespace kelvaro::test
