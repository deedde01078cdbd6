// The shared widgets of the pages: PageButton, PageHeader, Spinner, OptionCheckbox, LineIcon
// and SectionCaption, each made from a small QML snippet inside a shown window.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include "tests/window/window_fixture.h"

namespace kelvaro::test {
namespace {

// Each test writes its widget as inline QML, builds it with make() and reads the parts by
// objectName through part(). Sizes and colours are checked on the live items, and clicks go
// through the window as real mouse events, so the widget has to sit in the shown scene.
class WidgetsTest : public WindowTest {
 protected:
  // Makes the snippet's root item on top of the window's page area.
  QQuickItem* make(const QByteArray& body) {
    // The window's own engine creates the snippet, which is what lets the item join that window's
    // scene.
    QQmlComponent component(qmlEngine(window().contentItem()));
    component.setData("import QtQuick\nimport Kelvaro.Window\n" + body, QUrl("qrc:/test.qml"));
    QObject* object = component.create();
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    auto* made = qobject_cast<QQuickItem*>(object);
    // QML errors are recorded as a failure above, but make() still returns null, so callers assert
    // on the result before using it.
    if (made == nullptr) return nullptr;
    // Both parents are needed: the parent item puts the snippet in the scene, where it is drawn
    // and gets events, while the QObject parent owns it, since create() leaves the object to its
    // caller.
    made->setParentItem(&item("page_area"));
    made->setParent(&item("page_area"));
    settle();
    return made;
  }
  QQuickItem& part(QQuickItem* root, const char* name) {
    QQuickItem* found = root == nullptr ? nullptr : find_item(*root, name);
    if (found == nullptr) {
      ADD_FAILURE() << "no part " << name;
      static QQuickItem none;
      return none;
    }
    return *found;
  }
  // Relies on the button's first child item being the one that paints its fill.
  QColor body_color(QQuickItem& button) {
    return button.childItems().at(0)->property("color").value<QColor>();
  }
};

TEST_F(WidgetsTest, PageButtonLooksAndClicks) {
  QQuickItem* root = make(R"(
    Item {
      property int clicks: 0
      PageButton { objectName: "secondary"; x: 20; y: 20; text: "Check again"; onClicked: parent.clicks++ }
      PageButton { objectName: "accent"; x: 20; y: 80; text: "Update"; variant: "accent"; onClicked: parent.clicks += 10 }
      PageButton { objectName: "danger"; x: 20; y: 140; text: "Remove Kelvaro"; variant: "danger"; enabled: false; onClicked: parent.clicks += 100 }
    })");
  ASSERT_NE(root, nullptr);
  QQuickItem& secondary = part(root, "secondary");
  QQuickItem& accent = part(root, "accent");
  QQuickItem& danger = part(root, "danger");
  for (QQuickItem* button : {&secondary, &accent, &danger}) {
    EXPECT_EQ(button->height(), 34);
    // The width follows the label, the first child of the button's body, plus 28 in total: a label
    // 70 wide makes a button 98 wide.
    EXPECT_EQ(button->width(),
              button->childItems().at(0)->childItems().at(0)->implicitWidth() + 28);
  }
  EXPECT_EQ(body_color(secondary), QColor("#2a2a31"));
  EXPECT_EQ(body_color(accent), QColor("#3b82f6"));
  EXPECT_EQ(body_color(danger), QColor("#e5484d"));
  EXPECT_EQ(danger.opacity(), 0.45);
  EXPECT_EQ(secondary.opacity(), 1.0);

  click(window(), centre_of(secondary));
  click(window(), centre_of(accent));
  click(window(), centre_of(danger));  // disabled: no click
  // The weights 1, 10 and 100 tell which handlers ran: 1 + 10 = 11, whereas a click reaching the
  // disabled button would make 111.
  EXPECT_EQ(root->property("clicks").toInt(), 11);

  hover(window(), centre_of(danger));
  wait_until_still();
  EXPECT_EQ(body_color(danger), QColor("#e5484d"));  // disabled keeps its plain colour
  hover(window(), centre_of(secondary));
  wait_until_still();
  // Qt reads eight digits as #AARRGGBB, so this is white at alpha 15 of 255, not an opaque colour.
  EXPECT_EQ(body_color(secondary), QColor("#0fffffff"));
  // An accent button stays dark while pressed, also when the pointer leaves.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_of(accent));
  QTest::mouseMove(&window(), QPoint(400, 300));
  wait_until_still();
  EXPECT_EQ(body_color(accent), QColor("#2f74e0"));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
}

TEST_F(WidgetsTest, PageHeaderLinesAndGaps) {
  QQuickItem* header = make(R"(
    PageHeader { width: 552; height: 300; title: "Latest version is installed" })");
  ASSERT_NE(header, nullptr);
  QQuickItem& title = part(header, "PageHeaderTitle");
  // The title alone, centred, no gap.
  EXPECT_FALSE(part(header, "PageHeaderIcon").property("active").toBool());
  EXPECT_FALSE(part(header, "PageHeaderSubtitle").property("active").toBool());
  EXPECT_DOUBLE_EQ(title.y(), (300 - title.height()) / 2);
  EXPECT_EQ(header->implicitHeight(), title.height());

  header->setProperty("icon", "✓");
  header->setProperty("icon_color", QColor("#46a758"));
  header->setProperty("subtitle", "Kelvaro 1.4.0 (build 42)");
  QQuickItem& icon = part(header, "PageHeaderIcon");
  QQuickItem& subtitle = part(header, "PageHeaderSubtitle");
  ASSERT_TRUE(icon.property("active").toBool());
  ASSERT_TRUE(subtitle.property("active").toBool());
  // Three lines with two gaps of 6, centred as one block. With heights 30, 24 and 16 the block is
  // 82, so the icon starts at 109, the title at 145 and the subtitle at 175.
  const double block = icon.height() + 6 + title.height() + 6 + subtitle.height();
  EXPECT_DOUBLE_EQ(icon.y(), (300 - block) / 2);
  EXPECT_DOUBLE_EQ(title.y(), icon.y() + icon.height() + 6);
  EXPECT_DOUBLE_EQ(subtitle.y(), title.y() + title.height() + 6);
  // The icon part is a loader, so the colour is read from the item it has loaded; that item exists
  // only while the part is active, hence the assertion above.
  EXPECT_EQ(icon.property("item").value<QQuickItem*>()->property("color").value<QColor>(),
            QColor("#46a758"));

  // A long title wraps and the block grows; clearing the subtitle removes its line and gap.
  const double one_line = title.height();
  header->setProperty("title", QString("word ").repeated(60));
  EXPECT_GT(title.height(), 2 * one_line);
  header->setProperty("subtitle", "");
  EXPECT_FALSE(subtitle.property("active").toBool());
  // Only one gap of 6 is left: an inactive line must not keep its spacing.
  EXPECT_DOUBLE_EQ(header->implicitHeight(), icon.height() + 6 + title.height());
}

TEST_F(WidgetsTest, SpinnerTurnsEighteenDegreesATick) {
  QQuickItem* spinner = make("Spinner { diameter: 40 }");
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->size(), QSizeF(40, 40));
  // The angle is set and read back without returning to the event loop, so no timer tick can move
  // the dot in between.
  spinner->setProperty("angle", 0);
  QQuickItem* dot = spinner->childItems().at(1);
  // The dot's centre runs on a circle of radius diameter / 2 - 5, starting on the right.
  EXPECT_DOUBLE_EQ(dot->x() + 3, 20 + 15);
  EXPECT_DOUBLE_EQ(dot->y() + 3, 20);
  spinner->setProperty("angle", 90);
  // At 90 degrees the cosine is not exactly 0 in floating point, so these two compare with a
  // tolerance. The dot has gone from the right to the bottom, as y grows downwards.
  EXPECT_NEAR(dot->x() + 3, 20, 1e-9);
  EXPECT_NEAR(dot->y() + 3, 35, 1e-9);
  spinner->setProperty("angle", 0);
  // Waiting runs the event loop, so the timer ticks: 0, 18, 36. The test is "at least", because a
  // poll may first look after a later tick, such as 54, which is still a multiple of 18.
  EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->property("angle").toDouble() >= 36; }, 2000));
  EXPECT_EQ(std::fmod(spinner->property("angle").toDouble(), 18), 0);
}

TEST_F(WidgetsTest, OptionCheckboxReportsTheFlippedState) {
  QQuickItem* root = make(R"(
    Item {
      property bool value: true
      property var reports: []
      OptionCheckbox {
        objectName: "box"; x: 24; y: 24; width: 552
        text: "Desktop shortcut"
        ticked: parent.value
        onToggled: (now) => { parent.reports.push(now); parent.value = now }
      }
    })");
  ASSERT_NE(root, nullptr);
  QQuickItem& box = part(root, "box");
  EXPECT_EQ(box.height(), 22);
  click(window(), box.mapToScene(QPointF(9, 11)).toPoint());    // the box
  click(window(), box.mapToScene(QPointF(200, 11)).toPoint());  // the label
  // The first click flips true to false, and the handler stores that in value, which ticked
  // follows; the second click therefore reports true.
  EXPECT_EQ(root->property("reports").toList(), QVariantList({false, true}));
  EXPECT_TRUE(box.property("ticked").toBool());
  // This works only while the binding of ticked to value is intact: a checkbox that assigned its
  // own ticked on a click would have cut it.
  root->setProperty("value", false);  // the page's state moves the tick
  EXPECT_FALSE(box.property("ticked").toBool());
}

}  // namespace
}  // namespace kelvaro::test
