#pragma once

// Release notes' Markdown as the HTML the update page shows, and the body a row holds.

#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace kelvaro {

// A release-note body ready for a QML Text: HTML for Text.RichText, or, when the Markdown
// converter refused the notes, the notes unstyled for Text.PlainText.
struct StyledText {
  QString text;
  bool rich = true;

  bool operator==(const StyledText&) const = default;
};

// The HTML of release notes written in Markdown, for Qt's rich text: Markdown's own blocks and
// spans, links only to web addresses (base/web_link's rule, in the link colour), never an
// image, and code blocks that wrap like the text around them, so no line runs out of sight.
// Raw HTML in the notes keeps only the inline tags b, i, u, s, sub, sup, code, br, font with
// an opaque colour and a with a web address, written back normalised and properly nested;
// every other tag, comment or declaration is shown as text, so the notes can neither hide
// their own text nor make the text element load anything. None when the parser fails. Pure; safe on
// any thread.
std::optional<std::string> html_from_markdown(std::string_view markdown);

// The same as a StyledText; none when the notes are refused (the caller then shows them
// unstyled).
std::optional<StyledText> styled_text_from_markdown(std::string_view markdown);

}  // namespace kelvaro
