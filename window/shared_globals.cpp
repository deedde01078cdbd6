/*
 * Keeps one set of shared objects for each QML engine, stored as a child of that engine, so the
 * object tree provides both lookup and lifetime.
 */
#include "window/shared_globals.h"

#include <QQmlEngine>

#include "window/ui_actions.h"
#include "window/ui_state.h"
#include "window/ui_theme.h"

namespace kelvaro {

SharedGlobals::SharedGlobals(QQmlEngine* engine)
    : QObject(engine),
      ui_actions_(new UiActions(this)),
      ui_state_(new UiState(this)),
      ui_theme_(new UiTheme(this)) {
  for (QObject* object : {static_cast<QObject*>(ui_actions_), static_cast<QObject*>(ui_state_),
                          static_cast<QObject*>(ui_theme_)}) {
    // The block deletes its children; this keeps the engine from deleting them as well.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
  }
}

SharedGlobals& SharedGlobals::of(QQmlEngine* engine) {
  auto* globals = engine->findChild<SharedGlobals*>(QString(), Qt::FindDirectChildrenOnly);
  // The constructor parents the block to the engine, so the next call finds it.
  if (globals == nullptr) globals = new SharedGlobals(engine);
  return *globals;
}

UiTheme* UiTheme::create(QQmlEngine* qml_engine, QJSEngine* /*js_engine*/) {
  return &SharedGlobals::of(qml_engine).ui_theme();
}

}  // namespace kelvaro
