#pragma once

// A release-note body ready for a QML Text: rich or plain.

#include <QString>

namespace kelvaro {

// A release-note body ready for a QML Text: HTML for Text.RichText, or, when the Markdown
// converter refused the notes, the notes unstyled for Text.PlainText.
struct StyledText {
  QString text;
  bool rich = true;

  bool operator==(const StyledText&) const = default;
};

}  // namespace kelvaro
