#pragma once

// The fixed texts of the menu's about box.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace kelvaro {

// The fixed texts of the menu's about box: the maker's web site (build settings) and the
// attribution of the GUI toolkit.
class About : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString website_text READ website_text CONSTANT)
  Q_PROPERTY(QString website_url READ website_url CONSTANT)
  Q_PROPERTY(QString toolkit_logo_text READ toolkit_logo_text CONSTANT)
  Q_PROPERTY(QString toolkit_text READ toolkit_text CONSTANT)
  Q_PROPERTY(QString toolkit_url READ toolkit_url CONSTANT)

 public:
  explicit About(QObject* parent = nullptr) : QObject(parent) {}

  static QString website_text();
  static QString website_url();
  // What the badge's picture says, its accessible label.
  static QString toolkit_logo_text();
  // "Qt 6.4.2 · qt.io"
  static QString toolkit_text();
  static QString toolkit_url();
};

}  // namespace kelvaro
