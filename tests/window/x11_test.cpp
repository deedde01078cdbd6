// The window on a real X server (a private Xvfb that CTest starts through
// tests/support/with-xvfb): the frameless fixed-size native window, placement in logical pixels,
// and real pointer input through X on the title bar.

#include <cstdlib>
#include <regex>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "tests/window/window_fixture.h"

Q_IMPORT_QML_PLUGIN(Kelvaro_WindowPlugin)

namespace kelvaro::test {
namespace {

QString run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  process.waitForFinished(10000);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

int xwininfo_field(QQuickWindow& window, const char* field) {
  const QString info = run("xwininfo", {"-id", QString::number(window.winId())});
  const std::regex pattern(std::string(field) + R"(:\s+(-?\d+))");
  std::smatch match;
  const std::string text = info.toStdString();
  if (!std::regex_search(text, match, pattern)) return -1;
  return std::stoi(match[1].str());
}

void xdotool(const QStringList& args) {
  run("xdotool", args);
}

// The mouse buttons released on a window, as Qt takes them from X: once a click's release is
// in, so is all that its press did.
class ButtonReleases : public QObject {
 public:
  explicit ButtonReleases(QWindow& window) { window.installEventFilter(this); }
  Qt::MouseButtons seen;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      seen |= static_cast<QMouseEvent*>(event)->button();
    }
    return false;
  }
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = UpdaterWindow::create();
    ASSERT_TRUE(made) << made.error();
    updater = std::move(*made);
    ASSERT_TRUE(updater->show());
    // The native window exists as soon as show() returns.
    ASSERT_NE(updater->window().handle(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&updater->window()));
  }
  QQuickWindow& window() { return updater->window(); }

  // Moves the frame's top-left corner to the centre of its screen, in logical pixels, and
  // waits until the X server has it there (Qt takes the new place at once, X when it gets to
  // the request).
  void centre() {
    const QRect screen = window().screen()->geometry();
    const QRect frame = window().frameGeometry();
    const QPoint place = screen.topLeft() + QPoint((screen.width() - frame.width()) / 2,
                                                   (screen.height() - frame.height()) / 2);
    window().setFramePosition(place);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return xwininfo_field(window(), "Absolute upper-left X") == place.x() &&
                 xwininfo_field(window(), "Absolute upper-left Y") == place.y();
        },
        10000));
  }

  std::unique_ptr<UpdaterWindow> updater;
};

TEST_F(X11Test, FramelessFixedWindowPlacedInLogicalPixels) {
  EXPECT_EQ(window().screen()->geometry(), QRect(0, 0, 1280, 800));
  centre();
  EXPECT_EQ(xwininfo_field(window(), "Width"), 600);
  EXPECT_EQ(xwininfo_field(window(), "Height"), 440);
  EXPECT_EQ(xwininfo_field(window(), "Absolute upper-left X"), 340);
  EXPECT_EQ(xwininfo_field(window(), "Absolute upper-left Y"), 180);
  const QString hints = run("xprop", {"-id", QString::number(window().winId()), "WM_NORMAL_HINTS"});
  EXPECT_TRUE(hints.contains("program specified minimum size: 600 by 440")) << hints.toStdString();
  EXPECT_TRUE(hints.contains("program specified maximum size: 600 by 440")) << hints.toStdString();
  EXPECT_TRUE(window().flags() & Qt::FramelessWindowHint);
}

// X pointer events on the title bar: a left press on its free space starts the drag, other
// buttons do not; the window buttons call their callbacks.
TEST_F(X11Test, TitleBarTakesRealPointerInput) {
  centre();
  QSignalSpy drags(updater.get(), &UpdaterWindow::title_bar_drag);
  QSignalSpy minimizes(updater.get(), &UpdaterWindow::title_bar_minimize);
  QSignalSpy closes(updater.get(), &UpdaterWindow::title_bar_close);
  bool moved = true;
  updater->set_handler(&UpdaterWindow::title_bar_drag, [&] { moved = window().startSystemMove(); });
  const auto at = [&](int x, int y) {
    const QPoint global = window().mapToGlobal(QPoint(x, y));
    return QStringList{"mousemove", QString::number(global.x()), QString::number(global.y())};
  };
  ButtonReleases releases(window());
  xdotool(at(300, 20) + QStringList{"click", "3", "click", "2"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return releases.seen == (Qt::RightButton | Qt::MiddleButton); },
                              10000));
  EXPECT_EQ(drags.count(), 0);
  xdotool(at(300, 20) + QStringList{"mousedown", "1", "mouseup", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return drags.count() == 1; }, 3000));
  // Without a window manager there is nobody to move the window; asking must not hang.
  EXPECT_FALSE(moved);
  xdotool(at(534, 20) + QStringList{"click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return minimizes.count() == 1; }, 3000));
  xdotool(at(578, 20) + QStringList{"click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return closes.count() == 1; }, 3000));
  EXPECT_EQ(drags.count(), 1);
}

}  // namespace
}  // namespace kelvaro::test

int main(int argc, char** argv) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The software renderer keeps to one thread; the threaded OpenGL render loop deadlocks the
  // sanitizer build's full stack unwinding. The native window is the same either way.
  setenv("QT_QUICK_BACKEND", "software", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
