#pragma once

// The controller's texts (UTF-8) as the window's state holds them.

#include <string>

#include <QString>

namespace kelvaro {

inline QString qtext(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace kelvaro
