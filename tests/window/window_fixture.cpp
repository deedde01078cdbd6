/*
 * Shared helpers for the window tests: they find items in the visual tree, send mouse and key
 * input at scene positions, and tell when the window has come to rest. The fixture creates a new
 * updater window for each test, shows it and waits until it is exposed, since input and
 * screenshots need a window on screen. After a change, settle() brings the layouts up to date, and
 * wait_until_still() also lets animations finish before sizes or colours are read.
 */
#include "tests/window/window_fixture.h"

#include <filesystem>
#include <set>
#include <unordered_set>
#include <vector>

#include <QTest>

namespace kelvaro::test {

// Searches depth first, the root included, and returns the first match, so with duplicate names
// the earlier child's branch wins. Hidden items are found too.
QQuickItem* find_item(QQuickItem& root, const QString& name) {
  if (root.objectName() == name) return &root;
  for (QQuickItem* child : root.childItems()) {
    if (QQuickItem* found = find_item(*child, name)) return found;
  }
  return nullptr;
}

QPoint centre_of(const QQuickItem& item) {
  return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

QRectF scene_rect(const QQuickItem& item) {
  return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

QString check_glyph(const QQuickItem& row) {
  return row.childItems().at(0)->property("text").toString();
}

// The ring has no name to look up, so it is recognised by its form: a visible, unnamed direct
// child with a border and a fully transparent fill.
bool focus_ring_shown(const QQuickItem& control) {
  for (QQuickItem* child : control.childItems()) {
    if (child->objectName().isEmpty() && child->property("border").isValid() &&
        child->isVisible() && child->property("color").value<QColor>().alpha() == 0) {
      return true;
    }
  }
  return false;
}

bool in_motion(QQuickWindow& window) {
  // Items made by a Loader or a Repeater are not always QObject children of their parent
  // item, and a Behavior's animation is no item: both trees are walked.
  std::vector<QObject*> pending{&window, window.contentItem()};
  // An object can be reached through both trees, so each is expanded only once.
  std::unordered_set<QObject*> seen;
  while (!pending.empty()) {
    QObject* object = pending.back();
    pending.pop_back();
    if (!seen.insert(object).second) continue;
    // An object without this property gives an invalid variant, which reads as false.
    const bool running = object->property("running").toBool();
    if (running && object->inherits("QQuickAbstractAnimation")) return true;
    // A repeating timer (the spinner's) never ends; a one-shot one (the page's focus) does.
    if (running && object->inherits("QQmlTimer") && !object->property("repeat").toBool()) {
      return true;
    }
    for (QObject* child : object->children()) pending.push_back(child);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
  }
  return false;
}

void click(QQuickWindow& window, QPoint at, Qt::MouseButton button) {
  QTest::mouseClick(&window, button, Qt::NoModifier, at);
}

void hover(QQuickWindow& window, QPoint at) {
  QTest::mouseMove(&window, at);
}

QImage save_screenshot(QQuickWindow& window, const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::path(KELVARO_SOURCE_DIR) / "build" / "artifacts" / "window";
  std::filesystem::create_directories(folder);
  QImage image = window.grabWindow();
  const auto path = folder / (name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
  return image;
}

// Blank means one single colour throughout, whichever it is; a null image counts as blank and must
// return before pixel(0, 0) is read.
bool is_blank(const QImage& image) {
  if (image.isNull()) return true;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

void WindowTest::SetUp() {
  auto made = UpdaterWindow::create();
  ASSERT_TRUE(made) << made.error();
  updater = std::move(*made);
  // The language is set before the window is shown, so tests can compare English texts whatever
  // the system's language.
  ASSERT_TRUE(updater->select_language("en"));
  ASSERT_TRUE(updater->show());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
}

void BothLanguagesTest::SetUp() {
  WindowTest::SetUp();
  // Replaces the English set by the base fixture with the test's parameter; the final settle()
  // lays out the new language and the fixed texts together.
  ASSERT_TRUE(updater->select_language(GetParam()));
  state().set_own_version_text("0.2.0");
  state().set_fallback_install_path(fallback_folder);
  state().set_source_tree_path(source_folder);
  settle();
}

void WindowTest::TearDown() {
  updater.reset();
}

QQuickItem& WindowTest::item(const QString& name) {
  QQuickItem* found = find_item(*window().contentItem(), name);
  if (found == nullptr) {
    ADD_FAILURE() << "no item " << name.toStdString();
    static QQuickItem none;
    return none;
  }
  return *found;
}

// Aims at where the item is now and does not settle afterwards, unlike press(): a test that reads
// layout after the click has to settle itself.
void WindowTest::click_item(const QString& name, Qt::MouseButton button) {
  click(window(), centre_of(item(name)), button);
}

void WindowTest::settle() {
  settle_layouts(*window().contentItem());
}

void WindowTest::wait_until_still() {
  settle();
  // A layout pass may start an animation (a width that follows the layout): the window is
  // still only when a pass after the last animation starts none.
  const bool still = QTest::qWaitFor(
      [&] {
        // While something runs, the poll ends here without a layout pass. Running out of time is
        // recorded but does not stop the test.
        if (in_motion(window())) return false;
        settle();
        return !in_motion(window());
      },
      10000);
  EXPECT_TRUE(still) << "the window still moves after 10 s";
}

void WindowTest::press(Qt::Key key) {
  QTest::keyClick(&window(), key);
  settle();
}

// Unlike item(), a missing name is a plain false and no failure, so tests can check for absence.
// An item inside a hidden parent also counts as not shown.
bool WindowTest::shown(const QString& name) {
  QQuickItem* found = find_item(*window().contentItem(), name);
  return found != nullptr && found->isVisible();
}

}  // namespace kelvaro::test
