#pragma once

// The release-note rows of the update page and their immutable list model.

#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include "window/styled_text.h"

namespace kelvaro {

// One row of the update page's release notes.
struct ReleaseNoteEntry {
  QString date;
  StyledText body;  // empty when has_body is false
  QString summary;  // may be empty
  QString version;
  bool has_body = false;
};

// The immutable row model of UiState.release_note_rows: a new list is a new model object, so
// every row is rebuilt. Roles: date, body, body_format (a Qt::TextFormat), summary, version,
// has_body, and body_text (the body's words without markup).
class ReleaseNoteModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("release-note rows come from the controller")
  // QML cannot call rowCount().
  Q_PROPERTY(int count READ count CONSTANT)

 public:
  enum Role {
    DateRole = Qt::UserRole + 1,
    BodyRole,
    BodyFormatRole,
    SummaryRole,
    VersionRole,
    HasBodyRole,
    BodyTextRole
  };

  explicit ReleaseNoteModel(std::vector<ReleaseNoteEntry> rows = {}, QObject* parent = nullptr);

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<ReleaseNoteEntry>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  const std::vector<ReleaseNoteEntry> rows_;
};

}  // namespace kelvaro
