#include "window/styled_text.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QColor>

#include "base/web_link.h"

namespace kelvaro {
namespace {

constexpr std::string_view link_style = " style=\"color:#9cc2ff\"";

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Text for an HTML text or attribute value: every character shown as itself.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// The length of the entity reference at the start of text ("&amp;", "&#38;", "&#x26;"), or 0.
std::size_t entity_length(std::string_view text) {
  if (text.size() < 3 || text[0] != '&') return 0;
  std::size_t i = 1;
  if (text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    while (i < text.size() && i - digits_start < 8 &&
           (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i])))
      ++i;
    if (i == digits_start) return 0;
  } else {
    while (i < text.size() && i < 48 && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]))) ++i;
    if (i == 1) return 0;
  }
  return i < text.size() && text[i] == ';' ? i + 1 : 0;
}

// An entity reference as HTML: a numeric one decoded (so no code point that Qt mishandles, such
// as 0 or a lone surrogate, reaches it), a named one as written (Qt resolves the names it
// knows and shows the others as text).
void append_entity(std::string& out, std::string_view entity) {
  if (entity.size() <= 2 || entity[1] != '#') {
    out += entity;
    return;
  }
  const bool hex = entity[2] == 'x' || entity[2] == 'X';
  char32_t code = 0;
  for (char c : entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3))) {
    const char32_t digit = is_ascii_digit(c) ? char32_t(c - '0') : char32_t(lower(c) - 'a' + 10);
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10ffff) break;
  }
  if (code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) code = 0xfffd;
  append_escaped(out, QString::fromUcs4(&code, 1).toStdString());
}

// Text from raw HTML: entity references keep their meaning, everything else is shown as is.
void append_html_text(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = entity_length(text.substr(i))) {
      append_entity(out, text.substr(i, n));
      i += n;
    } else {
      append_escaped(out, text.substr(i, 1));
      ++i;
    }
  }
}

// A colour for <font color> that cannot hide its text: #rgb, #rrggbb or the name of an opaque
// colour (the SVG colour names Qt knows, which leaves out only "transparent"). #aarrggbb and
// other forms Qt would take with an alpha are refused.
bool is_opaque_colour(std::string_view value) {
  if (value.empty() || value.size() > 24) return false;
  if (value[0] == '#') {
    if (value.size() != 4 && value.size() != 7) return false;
    for (char c : value.substr(1)) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  for (char c : value) {
    if (!is_ascii_alpha(c)) return false;
  }
  const QString name = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
  return QColor::isValidColorName(name) && QColor::fromString(name).alpha() == 255;
}

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

// One piece of raw HTML: a tag, or a comment, processing instruction, declaration or CDATA
// section (kind Other).
struct RawTag {
  enum Kind { Open, Close, Other } kind = Other;
  std::string name;  // lower case
  std::vector<Attribute> attributes;
  std::size_t length = 0;
};

// Reads raw HTML from the start of a text by the rules Markdown uses for inline HTML.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

  // The construct at the start of the text; none when the text does not start with one.
  std::optional<RawTag> read() {
    if (text_.size() < 2 || text_[0] != '<') return std::nullopt;
    if (text_.starts_with("<!--")) return up_to("-->", 4);
    if (text_.starts_with("<![CDATA[")) return up_to("]]>", 9);
    if (text_.starts_with("<?")) return up_to("?>", 2);
    if (text_.size() > 2 && text_[1] == '!' && is_ascii_alpha(text_[2])) return up_to(">", 2);
    return element_tag();
  }

 private:
  // A comment, CDATA section, processing instruction or declaration, ending at end.
  std::optional<RawTag> up_to(std::string_view end, std::size_t from) const {
    const std::size_t at = text_.find(end, from);
    if (at == std::string_view::npos) return std::nullopt;
    RawTag other;
    other.length = at + end.size();
    return other;
  }

  std::optional<RawTag> element_tag() {
    RawTag tag;
    i_ = 1;
    tag.kind = text_[i_] == '/' ? RawTag::Close : RawTag::Open;
    if (tag.kind == RawTag::Close) ++i_;
    if (i_ >= text_.size() || !is_ascii_alpha(text_[i_])) return std::nullopt;
    const std::size_t name_start = i_;
    while (i_ < text_.size() &&
           (is_ascii_alpha(text_[i_]) || is_ascii_digit(text_[i_]) || text_[i_] == '-')) {
      ++i_;
    }
    tag.name = lowercase(text_.substr(name_start, i_ - name_start));
    if (tag.kind == RawTag::Close) {
      skip_space();
      if (!at('>')) return std::nullopt;
    } else {
      for (;;) {
        const bool spaced = skip_space();
        if (at('>')) break;
        if (at('/')) {
          ++i_;
          if (!at('>')) return std::nullopt;
          break;
        }
        if (!spaced) return std::nullopt;
        std::optional<Attribute> attribute = read_attribute();
        if (!attribute) return std::nullopt;
        tag.attributes.push_back(std::move(*attribute));
      }
    }
    tag.length = i_ + 1;
    return tag;
  }

  // name, name=value, name='value' or name="value".
  std::optional<Attribute> read_attribute() {
    const auto name_char = [](char c, bool first) {
      return is_ascii_alpha(c) || c == '_' || c == ':' ||
             (!first && (is_ascii_digit(c) || c == '.' || c == '-'));
    };
    if (i_ >= text_.size() || !name_char(text_[i_], true)) return std::nullopt;
    const std::size_t name_start = i_;
    while (i_ < text_.size() && name_char(text_[i_], false)) ++i_;
    Attribute attribute;
    attribute.name = lowercase(text_.substr(name_start, i_ - name_start));
    const std::size_t after_name = i_;
    skip_space();
    if (!at('=')) {
      i_ = after_name;
      return attribute;
    }
    ++i_;
    skip_space();
    if (at('"') || at('\'')) {
      const std::size_t close = text_.find(text_[i_], i_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      attribute.value = text_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
      return attribute;
    }
    const std::size_t value_start = i_;
    while (i_ < text_.size() && !is_space(text_[i_]) &&
           std::string_view("\"'=<>`").find(text_[i_]) == std::string_view::npos) {
      ++i_;
    }
    if (i_ == value_start) return std::nullopt;
    attribute.value = text_.substr(value_start, i_ - value_start);
    return attribute;
  }

  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }
  bool skip_space() {
    const std::size_t from = i_;
    while (i_ < text_.size() && is_space(text_[i_])) ++i_;
    return i_ > from;
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

std::optional<std::string> attribute_value(const RawTag& tag, std::string_view name) {
  for (const Attribute& attribute : tag.attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

// The raw inline tags that release notes may use; a tag is written back as its name alone.
constexpr std::array<std::string_view, 7> plain_raw_tags = {"b",   "i",   "u",   "s",
                                                            "sub", "sup", "code"};

bool is_plain_raw_tag(std::string_view name) {
  return std::ranges::find(plain_raw_tags, name) != plain_raw_tags.end();
}

// Builds the HTML of one document from md4c's parse events. Raw HTML from the notes is
// written back only for the allowed inline tags, normalised; every other tag, comment or
// declaration is shown as text, so raw HTML can neither hide text nor make the text element
// load anything. Elements are kept properly nested: closing one that has others open inside
// it closes and reopens those.
class HtmlWriter {
 public:
  std::string html;

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    flush_raw_inline();
    std::string opener;
    std::string closer;
    switch (type) {
      case MD_BLOCK_DOC:
        return 0;
      case MD_BLOCK_QUOTE:
        opener = "<blockquote" + block_style("; margin-left:16px") + ">";
        closer = "</blockquote>";
        break;
      case MD_BLOCK_UL:
        opener = "<ul" + block_style() + ">";
        closer = "</ul>";
        break;
      case MD_BLOCK_OL: {
        const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
        opener = "<ol" + block_style();
        if (start != 1) opener += " start=\"" + std::to_string(start) + "\"";
        opener += ">";
        closer = "</ol>";
        break;
      }
      case MD_BLOCK_LI: {
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        opener = "<li>";
        if (li->is_task) opener += (li->task_mark == ' ' ? "\u2610 " : "\u2611 ");
        closer = "</li>";
        break;
      }
      case MD_BLOCK_HR:
        html += "<hr/>";
        first_block_ = false;
        return 0;
      case MD_BLOCK_H:
        // A heading is a bold line of the body's own size.
        opener = "<p" + block_style() + "><b>";
        closer = "</b></p>";
        break;
      case MD_BLOCK_CODE:
        // Qt keeps a <pre> line on one line however long; the row has no room to scroll it.
        opener = "<pre" + block_style("; white-space:pre-wrap") + ">";
        closer = "</pre>";
        break;
      case MD_BLOCK_HTML:
        opener = "<p" + block_style() + ">";
        closer = "</p>";
        in_html_block_ = true;
        break;
      case MD_BLOCK_P:
        opener = "<p" + block_style() + ">";
        closer = "</p>";
        break;
      default:  // tables are not enabled
        return 0;
    }
    first_block_ = false;
    html += opener;
    open_.push_back({std::move(closer), "", "", true});
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type, void* /*detail*/) {
    if (type == MD_BLOCK_HTML) {
      write_raw_html(html_block_);
      html_block_.clear();
      in_html_block_ = false;
    }
    flush_raw_inline();
    if (type == MD_BLOCK_DOC || type == MD_BLOCK_HR || open_.empty()) return 0;
    // Raw tags the notes left open end with their block.
    while (!open_.back().block) {
      html += open_.back().closer;
      open_.pop_back();
    }
    html += open_.back().closer;
    open_.pop_back();
    return 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    flush_raw_inline();
    if (image_depth_ > 0) {
      // An image's description is plain text: spans inside it are only counted.
      ++image_depth_;
      return 0;
    }
    std::string opener;
    std::string closer;
    switch (type) {
      case MD_SPAN_EM:
        opener = "<i>", closer = "</i>";
        break;
      case MD_SPAN_STRONG:
        opener = "<b>", closer = "</b>";
        break;
      case MD_SPAN_U:
        opener = "<u>", closer = "</u>";
        break;
      case MD_SPAN_DEL:
        opener = "<s>", closer = "</s>";
        break;
      case MD_SPAN_CODE:
        opener = "<code>", closer = "</code>";
        break;
      case MD_SPAN_A:
        link(static_cast<MD_SPAN_A_DETAIL*>(detail)->href, opener, closer);
        break;
      case MD_SPAN_IMG:
        // Never an image: the text element would fetch it. Its description stands in its
        // place, as a link to it when it is a web address.
        link(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src, opener, closer);
        image_depth_ = 1;
        break;
      default:
        break;
    }
    html += opener;
    open_.push_back({std::move(closer), std::move(opener), "", false});
    return 0;
  }

  int leave_span(MD_SPANTYPE /*type*/, void* /*detail*/) {
    flush_raw_inline();
    if (image_depth_ > 1) {
      --image_depth_;
      return 0;
    }
    image_depth_ = 0;
    // The innermost Markdown span; raw tags opened inside it are closed and reopened.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i].block) break;
      if (!open_[i].raw_name.empty()) continue;
      close_at(i);
      break;
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view chunk) {
    // Raw HTML is written once a run of it is complete (a tag may come in pieces); inside an
    // image's description it is plain text.
    if (type == MD_TEXT_HTML && (in_html_block_ || image_depth_ == 0)) {
      (in_html_block_ ? html_block_ : raw_inline_).append(chunk);
      return 0;
    }
    flush_raw_inline();
    switch (type) {
      case MD_TEXT_NULLCHAR:
        html += "\uFFFD";
        break;
      case MD_TEXT_BR:
        html += image_depth_ > 0 ? " " : "<br/>";
        break;
      case MD_TEXT_SOFTBR:
        html += image_depth_ > 0 ? " " : "\n";
        break;
      case MD_TEXT_ENTITY:
        append_entity(html, chunk);
        break;
      default:
        append_escaped(html, chunk);
        break;
    }
    return 0;
  }

 private:
  struct OpenElement {
    std::string closer;
    std::string opener;    // written again when the element is reopened
    std::string raw_name;  // the tag name of a raw HTML element, empty for Markdown's own
    bool block = false;
  };

  // Qt gives paragraphs and lists 12 px above and below; the body's top-level blocks stand
  // 6 px apart instead, with nothing above the first or below the last.
  std::string block_style(std::string_view extra = "") {
    const bool top = std::none_of(open_.begin(), open_.end(), [](auto& e) { return e.block; });
    const bool spaced = top && !first_block_;
    return std::string(" style=\"margin-top:") + (spaced ? "6px" : "0") + "; margin-bottom:0" +
           std::string(extra) + "\"";
  }

  static void link(const MD_ATTRIBUTE& address, std::string& opener, std::string& closer) {
    std::string href;
    for (unsigned i = 0; address.substr_offsets[i] < address.size; ++i) {
      const std::string_view part(address.text + address.substr_offsets[i],
                                  address.substr_offsets[i + 1] - address.substr_offsets[i]);
      if (address.substr_types[i] == MD_TEXT_NULLCHAR) {
        href += "\uFFFD";
      } else if (address.substr_types[i] == MD_TEXT_ENTITY) {
        append_entity(href, part);
      } else {
        append_escaped(href, part);
      }
    }
    if (!is_web_link(href)) return;  // shown as its text alone
    opener = "<a href=\"" + href + "\"" + std::string(link_style) + ">";
    closer = "</a>";
  }

  // Closes the open element at index, with every element inside it, and reopens those.
  void close_at(std::size_t index) {
    for (std::size_t i = open_.size(); i-- > index + 1;) html += open_[i].closer;
    html += open_[index].closer;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
    for (std::size_t i = index; i < open_.size(); ++i) html += open_[i].opener;
  }

  void flush_raw_inline() {
    if (raw_inline_.empty()) return;
    std::string raw;
    raw.swap(raw_inline_);
    write_raw_html(raw);
  }

  // Raw HTML as text with the allowed tags in it.
  void write_raw_html(std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
      const std::size_t tag_start = raw.find('<', i);
      append_html_text(html, raw.substr(i, tag_start == std::string_view::npos ? raw.size() - i
                                                                               : tag_start - i));
      if (tag_start == std::string_view::npos) break;
      const std::optional<RawTag> tag = TagReader(raw.substr(tag_start)).read();
      if (!tag) {
        html += "&lt;";
        i = tag_start + 1;
        continue;
      }
      const std::string_view tag_text = raw.substr(tag_start, tag->length);
      if (!write_allowed_tag(*tag)) append_escaped(html, tag_text);
      i = tag_start + tag->length;
    }
  }

  // Writes an allowed tag normalised; false for a tag that must be shown as text.
  bool write_allowed_tag(const RawTag& tag) {
    if (tag.kind == RawTag::Other) return false;
    if (tag.kind == RawTag::Close) {
      if (tag.name == "br") return false;
      for (std::size_t i = open_.size(); i-- > 0;) {
        if (open_[i].block) break;
        if (open_[i].raw_name == tag.name) {
          close_at(i);
          return true;
        }
      }
      return false;  // nothing of that name is open
    }
    if (tag.name == "br") {
      html += "<br/>";
      return true;
    }
    // Closing a tag reopens the ones open inside it, so deep nesting would grow the HTML with
    // the square of the tags; past a depth no release note needs, tags are shown as text.
    if (open_raw_count() >= max_open_raw_tags) return false;
    std::string opener;
    if (is_plain_raw_tag(tag.name)) {
      opener = "<" + tag.name + ">";
    } else if (tag.name == "font") {
      const std::optional<std::string> colour = attribute_value(tag, "color");
      if (!colour || !is_opaque_colour(*colour)) return false;
      opener = "<font color=\"" + *colour + "\">";
    } else if (tag.name == "a") {
      const std::optional<std::string> href = attribute_value(tag, "href");
      if (!href) return false;
      std::string escaped;
      append_html_text(escaped, *href);
      if (!is_web_link(escaped)) return false;
      opener = "<a href=\"" + escaped + "\"" + std::string(link_style) + ">";
    } else {
      return false;
    }
    html += opener;
    open_.push_back({"</" + tag.name + ">", std::move(opener), tag.name, false});
    return true;
  }

  static constexpr std::size_t max_open_raw_tags = 16;

  std::size_t open_raw_count() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        open_, [](const OpenElement& element) { return !element.raw_name.empty(); }));
  }

  std::vector<OpenElement> open_;
  std::string raw_inline_;  // consecutive pieces of inline raw HTML, written together
  std::string html_block_;  // the raw HTML of the current HTML block
  bool in_html_block_ = false;
  bool first_block_ = true;
  int image_depth_ = 0;
};

}  // namespace

std::optional<std::string> html_from_markdown(std::string_view markdown) {
  HtmlWriter writer;
  MD_PARSER parser{};
  parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_TASKLISTS;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    return static_cast<HtmlWriter*>(self)->enter_block(type, detail);
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    return static_cast<HtmlWriter*>(self)->leave_block(type, detail);
  };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
    return static_cast<HtmlWriter*>(self)->enter_span(type, detail);
  };
  parser.leave_span = [](MD_SPANTYPE type, void* detail, void* self) {
    return static_cast<HtmlWriter*>(self)->leave_span(type, detail);
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    return static_cast<HtmlWriter*>(self)->text(type, std::string_view(text, size));
  };
  if (markdown.size() > std::numeric_limits<MD_SIZE>::max()) return std::nullopt;
  if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &writer) != 0) {
    return std::nullopt;
  }
  return std::move(writer.html);
}

std::optional<StyledText> styled_text_from_markdown(std::string_view markdown) {
  std::optional<std::string> html = html_from_markdown(markdown);
  if (!html) return std::nullopt;
  return StyledText{QString::fromStdString(*html), true};
}

}  // namespace kelvaro
