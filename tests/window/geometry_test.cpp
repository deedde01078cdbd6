// Where the shell's items stand, in both languages, since measured texts move things.

#include <algorithm>
#include <vector>

#include "tests/window/window_fixture.h"

namespace kelvaro::test {
namespace {

using GeometryTest = BothLanguagesTest;

// Runs each TEST_P below once per language; GetParam() gives the code, which some tests use for
// checks that hold only for the English texts.
INSTANTIATE_TEST_SUITE_P(BothLanguages, GeometryTest, ::testing::Values("en", "ru"));

// Equal minimum and maximum sizes keep the window from being resized, so fixed coordinates can be
// checked. The title bar's 40 and the page's 400 fill the height of 440.
TEST_P(GeometryTest, WindowAndTitleBar) {
  EXPECT_EQ(window().size(), QSize(600, 440));
  EXPECT_EQ(window().minimumSize(), QSize(600, 440));
  EXPECT_EQ(window().maximumSize(), QSize(600, 440));
  EXPECT_TRUE(window().flags() & Qt::FramelessWindowHint);
  EXPECT_EQ(scene_rect(item("page_area")), QRectF(0, 40, 600, 400));
  EXPECT_EQ(scene_rect(item("title_bar")), QRectF(0, 0, 600, 40));
  EXPECT_TRUE(item("title_bar").clip());
  // The glyph begins 2 px outside the bar on the left and at the top; the clipping checked above
  // cuts that part off.
  EXPECT_EQ(scene_rect(item("title_glyph")), QRectF(-2, -2, 42, 42));
  // The width is left out, because it may follow the translated text.
  const QRectF title = scene_rect(item("title_text"));
  EXPECT_EQ(title.x(), 40);
  EXPECT_EQ(title.height(), 40);
  // The controls are laid out from the right edge: 600 - 44 = 556 for close, 556 - 44 = 512 for
  // minimise. The two smaller boxes keep gaps of 7: 473 + 32 = 505 and 434 + 32 = 466.
  EXPECT_EQ(scene_rect(item("close_button")), QRectF(556, 0, 44, 40));
  EXPECT_EQ(scene_rect(item("minimize_button")), QRectF(512, 0, 44, 40));
  EXPECT_EQ(scene_rect(item("menu_button")), QRectF(473, 6, 32, 28));
  EXPECT_EQ(scene_rect(item("language_button")), QRectF(434, 6, 32, 28));
}

// The chooser's place ends 7 px left of the language box; the other controls stay put.
TEST_P(GeometryTest, ChannelChooserPlace) {
  // A single channel is already enough to show the chooser. Its right edge is then 434 - 7 = 427,
  // and its left edge is not fixed here.
  state().set_channels({"stable"});
  settle();
  QQuickItem& place = item("ChannelChooser_place");
  ASSERT_TRUE(place.isVisible());
  EXPECT_EQ(scene_rect(place).right(), 427);
  EXPECT_EQ(scene_rect(place).height(), 40);
  EXPECT_EQ(scene_rect(item("language_button")).x(), 434);
  EXPECT_EQ(scene_rect(item("close_button")).x(), 556);
}

// The layer name is the prefix of the card's item names, such as "_card" and "_title". The buttons
// are listed from left to right, and the check that walks them backwards depends on that order.
struct CardCase {
  const char* layer;
  double width;
  std::vector<const char*> buttons;
};

TEST_P(GeometryTest, DialogCards) {
  const CardCase cases[] = {
      {"required_dialog", 420, {"required_dialog_skip", "required_dialog_update"}},
      {"admin_dialog", 440, {"admin_dialog_cancel", "admin_dialog_confirm"}},
      {"source_tree_dialog", 440, {"source_tree_dialog_ok"}},
  };
  // All three layers are open at once, so each card is measured in one settled scene and none may
  // shift another.
  state().set_required_dialog_open(true);
  state().set_admin_dialog_open(true);
  state().set_source_tree_dialog_open(true);
  settle();
  for (const auto& c : cases) {
    const QString layer = c.layer;
    const QRectF card = scene_rect(item(layer + "_card"));
    const QRectF title = scene_rect(item(layer + "_title"));
    const QRectF message = scene_rect(item(layer + "_message"));
    EXPECT_EQ(card.width(), c.width) << c.layer;
    // Centred in the 600 px window: a card of 420 stands at x = 90, one of 440 at x = 80.
    EXPECT_EQ(card.x(), (600 - c.width) / 2) << c.layer;
    // The 98 is what surrounds the two texts: 20 above the title, 12 below it, 12 below the
    // message, 34 for the buttons and 20 at the bottom. The text heights are measured, as wrapping
    // differs by language.
    EXPECT_EQ(card.height(), title.height() + message.height() + 98) << c.layer;
    EXPECT_DOUBLE_EQ(card.y(), (440 - card.height()) / 2) << c.layer;
    EXPECT_EQ(title.topLeft(), card.topLeft() + QPointF(20, 20)) << c.layer;
    EXPECT_EQ(message.width(), c.width - 40) << c.layer;
    EXPECT_EQ(message.y(), title.bottom() + 12) << c.layer;
    // Buttons packed against the card's right padding, 10 apart, caption + 28 wide.
    double right = card.right() - 20;
    // Goes from the last button to the first, carrying the expected right edge along. For the 420
    // px card it starts at 90 + 420 - 20 = 490, and each further button has to end 10 px left of
    // the one before.
    for (auto it = c.buttons.rbegin(); it != c.buttons.rend(); ++it) {
      QQuickItem& button = item(*it);
      const QRectF rect = scene_rect(button);
      QQuickItem& caption = item(QString(*it) + "_caption");
      EXPECT_EQ(rect.right(), right) << *it;
      EXPECT_EQ(rect.height(), 34) << *it;
      EXPECT_EQ(rect.y(), message.bottom() + 12) << *it;
      // Compares with the caption's own measured width, so the check holds for both languages
      // without fixed numbers.
      EXPECT_EQ(rect.width(), caption.implicitWidth() + 28) << *it;
      EXPECT_EQ(caption.y(), (34 - caption.height()) / 2) << *it;
      EXPECT_EQ(caption.x(), (rect.width() - caption.width()) / 2) << *it;
      right = rect.x() - 10;
    }
  }
}

TEST_P(GeometryTest, MenuCard) {
  state().set_menu_open(true);
  settle();
  const QRectF card = scene_rect(item("menu_card"));
  // The card spans 60 to 540. With 20 of padding on each side its content runs from 80 to 520,
  // which the positions below rely on.
  EXPECT_EQ(card.x(), 60);
  EXPECT_EQ(card.right(), 540);
  EXPECT_DOUBLE_EQ(card.y(), (440 - card.height()) / 2);
  const QRectF verify = scene_rect(item("menu_verify"));
  const QRectF remove = scene_rect(item("menu_remove"));
  const QRectF close = scene_rect(item("menu_close"));
  EXPECT_EQ(verify.x(), 80);
  EXPECT_EQ(remove.x(), verify.right() + 10);
  // Close ends at the card's content edge (the end of the separator above it) in both
  // languages, and no button reaches past it: where the captions are too long for the usual
  // padding of 28 (the Russian ones), the three buttons share a smaller one.
  EXPECT_EQ(close.right(), 520);
  EXPECT_LE(remove.right() + 10, close.x());
  EXPECT_EQ(scene_rect(item("menu_separator")).right(), 520);
  // Padding here is the button's width minus its caption's natural width, left and right together.
  // Collecting it for the three buttons lets the checks below compare them with each other.
  std::vector<qreal> paddings;
  for (const char* button : {"menu_verify", "menu_remove", "menu_close"}) {
    QQuickItem& caption = item(QString(button) + "_caption");
    const QRectF rect = scene_rect(item(button));
    EXPECT_LE(rect.right(), 520) << button;
    paddings.push_back(rect.width() - caption.implicitWidth());
    EXPECT_NEAR(scene_rect(caption).center().x(), rect.center().x(), 0.5) << button;
  }
  // The padding has to be shared evenly and stay between 16 and 28. The English captions fit, so
  // they have to get the full 28; a smaller value there means the row shrinks without need.
  EXPECT_DOUBLE_EQ(paddings[0], paddings[1]);
  EXPECT_DOUBLE_EQ(paddings[1], paddings[2]);
  EXPECT_LE(paddings[0], 28);
  EXPECT_GE(paddings[0], 16);  // still a button, not a word on a plate
  if (GetParam() == std::string("en")) {
    EXPECT_DOUBLE_EQ(paddings[0], 28);
  }
  const QRectF icon = scene_rect(item("menu_icon"));
  EXPECT_EQ(icon.size(), QSizeF(44, 44));
  EXPECT_EQ(icon.x(), 80);
  // The title starts after the 44 px icon and a gap of 13, which makes the 57.
  EXPECT_EQ(scene_rect(item("menu_title")).x(), 80 + 57);
  // The whole content width: 480 - 2 * 20 = 440.
  EXPECT_EQ(scene_rect(item("menu_description")).width(), 440);
  const QRectF badge = scene_rect(item("menu_badge"));
  EXPECT_EQ(badge.x(), 80);
  EXPECT_EQ(badge.width(), 208);
  // Six cells 12 apart inside 20 of padding: the last one ends 20 above the card's bottom.
  EXPECT_EQ(close.bottom(), card.bottom() - 20);
}

// A long folder path without spaces wraps inside its card; the card grows and stays centred,
// even past the window's edges.
TEST_P(GeometryTest, LongPathsWrapInsideTheCard) {
  // Each pass sets both paths and opens both dialogs, then measures one of them; only the item
  // names depend on layer.
  for (const char* layer : {"admin_dialog", "source_tree_dialog"}) {
    const QString path = "/" + QString(900, QChar('p'));
    state().set_fallback_install_path(path);
    state().set_source_tree_path(path);
    state().set_admin_dialog_open(true);
    state().set_source_tree_dialog_open(true);
    settle();
    QQuickItem& message = item(QString(layer) + "_message");
    const QRectF card = scene_rect(item(QString(layer) + "_card"));
    // 400 is the 440 px card less its two paddings of 20, so a path that did not break would show
    // up as a wider content.
    EXPECT_LE(message.property("contentWidth").toDouble(), 400) << layer;
    EXPECT_GT(message.property("lineCount").toInt(), 5) << layer;
    // The height follows the same sum as for short messages, so the extra lines have to come
    // entirely from the message's height.
    EXPECT_EQ(card.height(),
              scene_rect(item(QString(layer) + "_title")).height() + message.height() + 98)
        << layer;
    EXPECT_DOUBLE_EQ(card.y(), (440 - card.height()) / 2) << layer;
  }
  // With 40000 characters the card becomes taller than 440, so the centring formula (440 - height)
  // / 2 turns negative: the top leaves the window instead of being held at 0.
  state().set_fallback_install_path(QString(40000, QChar('x')));
  settle();
  EXPECT_LT(scene_rect(item("admin_dialog_card")).y(), 0);
}

// Reads the text properties without opening the dialogs, so the messages have to be up to date
// while closed.
TEST_P(GeometryTest, EmptyPathsKeepTheRestOfTheMessage) {
  state().set_fallback_install_path("");
  state().set_source_tree_path("");
  const QString admin = item("admin_dialog_message").property("text").toString();
  const QString source = item("source_tree_dialog_message").property("text").toString();
  EXPECT_FALSE(admin.contains("{}"));
  EXPECT_FALSE(source.contains("{}"));
  // An empty path still replaces the placeholder, with nothing: "to {}?" becomes "to ?", and two
  // spaces remain after "The folder". The exact wording is checked for English only.
  if (GetParam() == std::string("en")) {
    EXPECT_EQ(admin, "Install without administrator rights to ?");
    EXPECT_TRUE(source.startsWith("The folder  is the Kelvaro source tree"));
  }
}

}  // namespace
}  // namespace kelvaro::test
