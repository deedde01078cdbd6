#pragma once

// The controller's texts (UTF-8) as the window's state holds them.

#include <string_view>

#include <QString>

namespace kelvaro {

inline QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kelvaro
