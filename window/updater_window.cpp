/*
 * Builds the main window from its QML description and keeps it together with the engine that runs
 * it. Creation secures a usable Qt application first, then sets font, translator and
 * accessibility, then loads the QML and connects its signals; a missing display or a QML error
 * comes back as text. A language change reaches each window through the shared translator's
 * signal.
 */
#include "window/updater_window.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "base/env.h"
#include "window/display_check.h"
#include "window/focus_visibility.h"
#include "window/item_accessible.h"
#include "window/shared_globals.h"
#include "window/ui_state.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The application is the toolkit's platform: made once, when no one made it before, and
// kept for the life of the process.
std::expected<void, std::string> ensure_application() {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    // A plain QCoreApplication has no GUI support, and Qt allows one application object per
    // process, so it is refused, not replaced.
    if (qobject_cast<QGuiApplication*>(existing) == nullptr) {
      return fail("the running Qt application cannot show windows");
    }
    return {};
  }
  const bool wayland_plugin = qt_has_wayland_plugin();
  // Both checks come before the QApplication, whose constructor aborts the process when no
  // platform plugin can start.
  if (auto why = missing_display(read_env_var, wayland_plugin)) return fail(*why);
  if (auto why = unreachable_display(read_env_var, wayland_plugin)) return fail(*why);
  // QApplication keeps using argc and argv after construction, so both must live as long as it
  // does.
  static int argc = 1;
  static char name[] = "kelvaro-updater";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
  return {};
}

void settle_below(QQuickItem& item) {
  for (QQuickItem* child : item.childItems()) settle_below(*child);
  item.ensurePolished();
}

}  // namespace

void settle_layouts(QQuickItem& root) {
  // An outer layout may resize an inner one, which then lays out again.
  for (int pass = 0; pass < 3; ++pass) settle_below(root);
}

std::expected<std::unique_ptr<UpdaterWindow>, std::string> UpdaterWindow::create() {
  if (auto ready = ensure_application(); !ready) return fail(ready.error());
  // The window's default font; where the family is missing, fontconfig picks a substitute.
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(13);
  QGuiApplication::setFont(font);
  UiTranslator& translator = UiTranslator::installed();
  install_item_accessibility();

  std::unique_ptr<UpdaterWindow> self(new UpdaterWindow);
  self->engine_ = std::make_unique<QQmlEngine>();
  self->engine_->addImportPath(QStringLiteral("qrc:/"));
  SharedGlobals::of(self->engine_.get());
  QQmlComponent component(self->engine_.get(),
                          QUrl(QStringLiteral("qrc:/Kelvaro/Window/qml/UpdaterWindow.qml")));
  std::unique_ptr<QObject> root(component.create());
  // Null both when loading failed and when the root is some other type than a window; root still
  // owns and deletes the object then.
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (window == nullptr) {
    return fail("load window description: " + component.errorString().trimmed().toStdString());
  }
  // Ownership moves to window_; without the release both pointers would delete the same object.
  root.release();
  self->window_.reset(window);
  window->setIcon(QIcon(QString::fromLatin1(app_icon_resource)));
  new FocusVisibility(*window);  // a child of the window

  UpdaterWindow* raw = self.get();
  // These signals are declared in QML, so the C++ type lacks them and they are connected by name
  // at run time.
  connect(window, SIGNAL(title_bar_close()), raw, SIGNAL(title_bar_close()));
  connect(window, SIGNAL(title_bar_drag()), raw, SIGNAL(title_bar_drag()));
  connect(window, SIGNAL(title_bar_minimize()), raw, SIGNAL(title_bar_minimize()));
  // With raw as context the connection ends with the window, which the shared translator may
  // outlive.
  connect(&translator, &UiTranslator::language_changed, raw, [raw] {
    raw->engine_->retranslate();
    settle_layouts(*raw->window_->contentItem());
  });
  settle_layouts(*window->contentItem());
  return self;
}

UpdaterWindow::~UpdaterWindow() {
  handlers_.clear();
  // The QML objects go before the engine that made them.
  window_.reset();
  engine_.reset();
}

std::expected<void, std::string> UpdaterWindow::show() {
  window_->show();
  // QWindow::show() returns nothing, so a missing platform handle is the sign of failure.
  if (window_->handle() == nullptr) return fail("the platform made no native window");
  return {};
}

std::expected<void, std::string> UpdaterWindow::hide() {
  window_->hide();
  return {};
}

UiState& UpdaterWindow::ui_state() {
  return SharedGlobals::of(engine_.get()).ui_state();
}

UiActions& UpdaterWindow::ui_actions() {
  return SharedGlobals::of(engine_.get()).ui_actions();
}

WindowWeak UpdaterWindow::make_weak() {
  // Records the calling thread: a handle made off the UI thread would upgrade only on that other
  // thread.
  return WindowWeak(std::this_thread::get_id(), this);
}

std::expected<void, std::string> UpdaterWindow::select_language(std::string_view code) {
  const auto language = language_for_code(code);
  if (!language)
    return fail("no built-in translation for language code \"" + std::string(code) + "\"");
  // The slot from create() runs inside this call, so texts and layouts are done on return.
  UiTranslator::installed().set_language(*language);
  return {};
}

}  // namespace kelvaro
