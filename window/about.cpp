/*
 * Supplies the about box's constant strings, with the website pair taken from build-time macros.
 */
#include "window/about.h"

namespace kelvaro {

QString About::website_text() {
  return QStringLiteral(KELVARO_WEBSITE_TEXT);
}
QString About::website_url() {
  return QStringLiteral(KELVARO_WEBSITE_URL);
}
QString About::toolkit_logo_text() {
  return QStringLiteral("Built with Qt");
}
QString About::toolkit_text() {
  // qVersion() reports the Qt library loaded at run time, not the headers compiled against.
  return QStringLiteral("Qt %1 · qt.io").arg(QString::fromLatin1(qVersion()));
}
QString About::toolkit_url() {
  return QStringLiteral("https://www.qt.io/");
}

}  // namespace kelvaro
