/*
 * Parses dotted version texts into three numbers and ranks them against the own version. Parts
 * compare as numbers, so 1.10.0 is newer than 1.9.0.
 */
#include "engine/version.h"

#include <array>

#include "base/number.h"

namespace kelvaro {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  // For "1.2.3" the third pass finds no dot, takes the rest of the text and leaves with count 3.
  // "1.2" leaves with count 2 and is refused after the loop.
  for (;;) {
    const auto dot = text.find('.');
    if (count == parts.size()) return std::nullopt;  // a fourth part
    auto value = parse_unsigned<std::uint64_t>(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != parts.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

bool is_newer_than_own(std::string_view text) {
  const auto version = parse_version(text);
  // The own version's parse is dereferenced directly, so kOwnVersion must keep three valid parts.
  return version && *version > *parse_version(kOwnVersion);
}

}  // namespace kelvaro
