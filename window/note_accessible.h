#pragma once

// A release note as assistive technology meets it: one item of the notes list that says the
// whole note (its version and date as its name, its summary and words as its description) and
// holds the row's texts, so that a reader moving through the list hears each note and its
// review reads the words in order.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QAccessibleInterface;
class QQuickItem;

namespace kelvaro {

// Declared inside a row item, whose note it is; the row's texts become the note's children.
// While `focused` holds, the note is the list's current item and says so: it takes the
// reader's focus, although the keys stay with the list. While `ignored` holds (a layer lies
// over the list), the note is not in the tree, as its texts are not.
class AccessibleNote : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY name_changed)
  Q_PROPERTY(QString description READ description WRITE set_description NOTIFY description_changed)
  Q_PROPERTY(bool focused READ focused WRITE set_focused NOTIFY focused_changed)
  Q_PROPERTY(bool ignored READ ignored WRITE set_ignored NOTIFY ignored_changed)

 public:
  explicit AccessibleNote(QObject* parent = nullptr) : QObject(parent) {}

  // The row item the note is declared in; null outside one.
  QQuickItem* row() const;

  const QString& name() const { return name_; }
  void set_name(const QString& name);
  const QString& description() const { return description_; }
  void set_description(const QString& description);
  bool focused() const { return focused_; }
  void set_focused(bool focused);
  bool ignored() const { return ignored_; }
  void set_ignored(bool ignored);

 signals:
  void name_changed();
  void description_changed();
  void focused_changed();
  void ignored_changed();

 private:
  QString name_;
  QString description_;
  bool focused_ = false;
  bool ignored_ = false;
};

// The note that the item carries while it is in the tree, or null.
AccessibleNote* note_of(const QQuickItem& item);

// The note's node, for the window's accessibility factory.
QAccessibleInterface* note_accessible(AccessibleNote* note);

}  // namespace kelvaro
