#pragma once

// The one rule for the links the window shows and opens.

#include <string_view>

namespace kelvaro {

// Whether the text is a web address the window may show as a link and hand to the desktop:
// "http://" or "https://" (in any case) followed by at least one character, with no blank or
// control character anywhere, so the address cannot name a local file or program, or be cut
// in two by whatever receives it.
bool is_web_link(std::string_view text);

}  // namespace kelvaro
