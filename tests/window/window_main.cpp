// The window tests' entry: one QApplication on the offscreen platform with the software
// renderer, in a known locale. Started as "window_tests --create-without-display" it instead
// makes a window without an application of its own, as the program does, and prints the
// error or the window's title.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QQuickWindow>

#include "window/updater_window.h"

Q_IMPORT_QML_PLUGIN(Kelvaro_WindowPlugin)

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--create-without-display") == 0) {
    auto made = kelvaro::UpdaterWindow::create();
    if (!made) {
      std::printf("%s\n", made.error().c_str());
      return 2;
    }
    std::printf("created: %s\n", (*made)->window().title().toStdString().c_str());
    return 0;
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
