#include "window/ui_state.h"

#include "window/shared_globals.h"

namespace kelvaro {

UiState::UiState(QObject* parent)
    : QObject(parent), release_note_rows_(new ReleaseNoteModel({}, this)) {}

UiState* UiState::create(QQmlEngine* qml_engine, QJSEngine* /*js_engine*/) {
  return &SharedGlobals::of(qml_engine).ui_state();
}

void UiState::set_release_note_rows(ReleaseNoteModel* rows) {
  if (rows == release_note_rows_) return;
  if (rows == nullptr) rows = new ReleaseNoteModel({}, this);
  rows->setParent(this);
  // Rows that are still being built from the old model finish with it.
  release_note_rows_->deleteLater();
  release_note_rows_ = rows;
  emit release_note_rows_changed();
}

}  // namespace kelvaro
