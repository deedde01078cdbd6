// Pictures of the shell, each dialog, the menu and the language popup in English and
// Russian, written to build/artifacts/window/ for a person to look at.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <QTest>

#include "tests/window/window_fixture.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

// WCAG's relative luminance of an sRGB colour and the contrast ratio of two colours.
double luminance(const QColor& colour) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ScreenshotTest : public BothLanguagesTest {
 protected:
  // The picture, after the fades and the pending layout passes are done.
  QImage shot(const std::string& what) {
    wait_until_still();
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

// The refusal of a folder that may hold no installation takes the dialog's text, naming the
// folder, and the source-tree refusal shown after it has its own text back.
TEST_P(ScreenshotTest, FolderRefusalDialog) {
  const Language language = GetParam() == std::string("ru") ? Language::Russian : Language::English;
  const std::string text =
      fmt::format(fmt::runtime(ui_text(TextId::FolderRefused, language)), "/home/someone");
  state().set_folder_refusal_text(QString::fromStdString(text));
  state().set_source_tree_dialog_open(true);
  EXPECT_FALSE(is_blank(shot("folder_refusal_dialog")));
  EXPECT_EQ(item("source_tree_dialog_message").property("text").toString().toStdString(), text);
  state().set_source_tree_dialog_open(false);
  state().set_folder_refusal_text({});
  state().set_source_tree_path("/src/kelvaro");
  EXPECT_TRUE(
      item("source_tree_dialog_message").property("text").toString().contains("/src/kelvaro"));
  EXPECT_NE(item("source_tree_dialog_message").property("text").toString().toStdString(), text);
}

// The toolkit's attribution reads on its light frame: its text colour, and the darkest pixel
// drawn where the text stands, against the frame's colour as drawn.
TEST_P(ScreenshotTest, MenuBadgeTextReadsOnItsField) {
  EXPECT_NEAR(contrast(QColor("#ffffff"), QColor("#e9e9ee")), 1.2, 0.05);  // white would not
  state().set_menu_open(true);
  const QImage image = shot("menu_badge");
  QQuickItem& frame = item("menu_badge");
  QQuickItem& text = item("menu_badge_text");
  const QColor field = frame.property("color").value<QColor>();
  EXPECT_EQ(field, QColor("#e9e9ee"));
  EXPECT_GE(contrast(text.property("color").value<QColor>(), field), 4.5);
  const QRectF frame_rect = scene_rect(frame);
  const QColor drawn_field =
      image.pixelColor(QPoint(int(frame_rect.x()) + 4, int(frame_rect.center().y())));
  EXPECT_EQ(drawn_field, field);
  const QRect text_rect = scene_rect(text).toAlignedRect() & image.rect();
  ASSERT_FALSE(text_rect.isEmpty());
  QColor darkest = drawn_field;
  for (int y = text_rect.top(); y <= text_rect.bottom(); ++y) {
    for (int x = text_rect.left(); x <= text_rect.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (luminance(pixel) < luminance(darkest)) darkest = pixel;
    }
  }
  EXPECT_GE(contrast(darkest, drawn_field), 4.5) << darkest.name().toStdString();
}

TEST_P(ScreenshotTest, LanguagePopup) {
  state().set_language_index(GetParam() == std::string("ru") ? 0 : 1);
  click_item("language_button");
  hover(window(), centre_of(item("LanguagePopupRow_0")));
  EXPECT_FALSE(is_blank(shot("language_popup")));
}

}  // namespace
}  // namespace kelvaro::test
