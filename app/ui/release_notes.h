#pragma once

// Texts of an offered update: the download size and release notes rewritten as Markdown.

#include <cstdint>
#include <string>
#include <string_view>

#include "window/ui_language.h"

namespace kelvaro {

// The bytes still to download as the update page shows them: gigabytes with two decimals
// from 10^9 bytes on, else megabytes with one decimal ("MB" / "МБ", "GB" / "ГБ").
std::string download_size_text(std::uint64_t bytes, Language language);

// The trimmed text as one inline-code span: in single backticks, or in double backticks
// padded with blanks when it holds a backtick itself. Empty for an empty or blank text.
std::string format_inline_code(std::string_view text);

// Rewrites the service's release-note Markdown line by line into the subset the window shows
// well: fences become inline-code lines with hard breaks, quote marks and thematic breaks go,
// headings become bold lines, table rows become inline code and images become links.
std::string notes_to_markdown(std::string_view text);

}  // namespace kelvaro
