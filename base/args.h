#pragma once

// The option store: the command line parsed into valued options and flags.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvaro {

// Whether one of the raw arguments is exactly `wanted`.
bool has_arg(std::span<const std::string> args, std::string_view wanted);

// The command line after parsing: valued options (every value, in the order given) and flags.
struct Args {
  // Option name (without the leading "--") -> its values in order; a name is present only
  // with at least one value.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::set<std::string, std::less<>> flags;

  // Parses the arguments (without the program name). Errors:
  // "unexpected positional argument '{}'" and "--{} requires a value".
  static Result<Args> parse(std::span<const std::string> arguments);

  // The last value of the option, or none.
  std::optional<std::string> get(std::string_view name) const;
  // The last value, or the error "--{} is required".
  Result<std::string> require(std::string_view name) const;
  // Whether the flag was given.
  bool has(std::string_view name) const;
  // Every value of "pubkey", in the order given.
  std::vector<std::string> pubkeys() const;
  // The last value as an unsigned 32-bit number (parse_unsigned: "+" allowed, decimal digits
  // only), none when the option is absent, or the error "--{}: invalid number '{}'".
  Result<std::optional<std::uint32_t>> get_u32(std::string_view name) const;
  // The same for an unsigned 64-bit number.
  Result<std::optional<std::uint64_t>> get_u64(std::string_view name) const;
};

// Whether the name is one of the names that can be a flag.
bool is_flag_name(std::string_view name);

}  // namespace kelvaro
