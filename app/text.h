#pragma once

#include <string>
#include <string_view>

namespace kelvaro {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without ASCII and Unicode white space at either end.
std::string_view trim_space(std::string_view text);

}  // namespace kelvaro
