#pragma once

// Version rules: three unsigned numbers compared part by part, and the own version's rank.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/own_version.h"

namespace kelvaro {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Three unsigned 64-bit decimal parts separated by dots, surrounding white space removed; each
// part may carry one leading "+". Anything else is no version.
std::optional<Version> parse_version(std::string_view text);

// Whether the text is a version greater than the own version; a malformed text never is.
bool is_newer_than_own(std::string_view text);

}  // namespace kelvaro
