/*
 * Serves a fixed list of release notes to QML views: a view learns the role names, asks for the
 * row count, then fetches one field of one row at a time through data().
 */
#include "window/release_note_model.h"

#include <QTextDocumentFragment>

namespace kelvaro {

ReleaseNoteModel::ReleaseNoteModel(std::vector<ReleaseNoteEntry> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int ReleaseNoteModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : count();
}

QVariant ReleaseNoteModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const ReleaseNoteEntry& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case DateRole:
      return row.date;
    case BodyRole:
      return row.body.text;
    case BodyFormatRole:
      return row.body.rich ? int(Qt::RichText) : int(Qt::PlainText);
    case SummaryRole:
      return row.summary;
    case VersionRole:
      return row.version;
    case HasBodyRole:
      return row.has_body;
    case BodyTextRole:
      // What a screen reader reads: the words of the styled notes, without their markup.
      return row.body.rich ? QTextDocumentFragment::fromHtml(row.body.text).toPlainText()
                           : row.body.text;
    default:
      return {};
  }
}

// QML delegates bind to these names, so renaming one breaks them.
QHash<int, QByteArray> ReleaseNoteModel::roleNames() const {
  return {{DateRole, "date"},       {BodyRole, "body"},       {BodyFormatRole, "body_format"},
          {SummaryRole, "summary"}, {VersionRole, "version"}, {HasBodyRole, "has_body"},
          {BodyTextRole, "body_text"}};
}

}  // namespace kelvaro
