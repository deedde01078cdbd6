#pragma once

#include <string>
#include <string_view>

namespace kelvaro {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelvaro
