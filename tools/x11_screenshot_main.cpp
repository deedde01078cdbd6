// Saves what an X window shows as a PNG.
//   x11-screenshot OUT.png WINDOW-ID
// The display comes from DISPLAY. Used by the window's end-to-end tests and the demo, which
// run the updater under a private Xvfb and find its windows with xdotool.

#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: x11-screenshot OUT.png WINDOW-ID\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[2], &end, 0);
  if (screen == nullptr || end == argv[2] || *end != '\0') {
    std::fputs("x11-screenshot: no screen, or not a window id\n", stderr);
    return 1;
  }
  const QPixmap shot = screen->grabWindow(static_cast<WId>(window));
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "x11-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
