/*
 * Decides whether a text is a link in two steps: a scan of its bytes for blanks and control
 * characters, then a match of its start against both schemes.
 */
#include "base/web_link.h"

namespace kelvaro {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_web_link(std::string_view text) {
  for (const char c : text) {
    // As signed chars, bytes from 0x80 up would be negative and be refused as blanks.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    if (text.size() > scheme.size() && starts_with_ignoring_case(text, scheme)) return true;
  }
  return false;
}

}  // namespace kelvaro
