/*
 * Hands QML the actions object kept by the engine's SharedGlobals, building none.
 */
#include "window/ui_actions.h"

#include "window/shared_globals.h"

namespace kelvaro {

UiActions* UiActions::create(QQmlEngine* qml_engine, QJSEngine* /*js_engine*/) {
  return &SharedGlobals::of(qml_engine).ui_actions();
}

}  // namespace kelvaro
