/*
 * Rewrites release notes into simpler Markdown and formats download sizes. notes_to_markdown
 * splits the text and hands over one line at a time; the code-block flag is the only state between
 * lines. Headings become bold text, while code and table rows become inline code.
 */
#include "app/ui/release_notes.h"

#include <fmt/format.h>

#include "base/size_text.h"
#include "base/utf8.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace {

// Two spaces before the line end make Markdown keep the break, so code and table rows stay on
// separate lines.
constexpr std::string_view hard_break = "  \n";

bool is_thematic_break(std::string_view t) {
  // Mixed marks such as "-*-" count too, but "- - -" does not, because of its spaces.
  return t.size() >= 3 && t.find_first_not_of("*-_") == std::string_view::npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  // The search text must not be empty, or the position would never advance.
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos;) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// One line of the notes; the code-block flag carries over between lines.
void rewrite_line(std::string_view line, bool& in_code, std::string& out) {
  std::string_view t = trim_leading_whitespace(line);
  if (t.starts_with("```") || t.starts_with("~~~")) {
    // The fence line itself is dropped, along with any language name after it. An unclosed fence
    // lasts to the end of the notes.
    in_code = !in_code;
    return;
  }
  if (in_code) {
    out.append(format_inline_code(line)).append(hard_break);
    return;
  }
  while (t.starts_with('>')) t = trim_leading_whitespace(t.substr(1));
  if (is_thematic_break(t)) return;
  if (t.starts_with('#')) {
    // "## Fixes" becomes "**Fixes**"; a line of bare # marks yields nothing.
    std::string_view heading = t;
    while (heading.starts_with('#')) heading.remove_prefix(1);
    heading = trim_whitespace(heading);
    if (!heading.empty()) out.append("**").append(heading).append("**\n");
    return;
  }
  if (t.find('|') != std::string_view::npos) {
    out.append(format_inline_code(t)).append(hard_break);
    return;
  }
  if (t.find("![") != std::string_view::npos) {
    // "![logo](a.png)" becomes the link "[logo](a.png)", so no image is embedded.
    out.append(replace_all(t, "![", "[")).push_back('\n');
    return;
  }
  out.append(t).push_back('\n');
}

}  // namespace

std::string download_size_text(std::uint64_t bytes, Language language) {
  const double size = megabytes(bytes);
  // 1,500,000,000 bytes are 1500 megabytes and read as 1.50 in gigabytes.
  if (size >= 1000.0)
    return fmt::format("{:.2f} {}", size / 1000.0, ui_text(TextId::Gigabytes, language));
  return fmt::format("{:.1f} {}", size, ui_text(TextId::Megabytes, language));
}

std::string format_inline_code(std::string_view text) {
  const std::string_view t = trim_whitespace(text);
  if (t.empty()) return {};
  // Text with a backtick needs the double fence, or its own backtick would end the code early.
  if (t.find('`') != std::string_view::npos) return fmt::format("`` {} ``", t);
  return fmt::format("`{}`", t);
}

std::string notes_to_markdown(std::string_view text) {
  std::string out;
  bool in_code = false;
  // Lines end at "\n" (a "\r" before it belongs to the line end); a final line end does not
  // start another line.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    rewrite_line(line, in_code, out);
  }
  return out;
}

}  // namespace kelvaro
