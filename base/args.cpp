/*
 * Turns the raw arguments into two stores, valued options and flags, and reads them back. Parsing
 * checks only the form of the arguments: an unknown name is taken as an option with a value, and
 * numbers are checked when get_u32 or get_u64 asks for them. The getters build on get, so a
 * repeated option counts with its last value, while pubkeys returns them all.
 */
#include "base/args.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/number.h"

namespace kelvaro {

namespace {

// A name listed here takes no following argument. A new flag must be added, or parse would consume
// the next argument as its value.
constexpr std::array<std::string_view, 11> kFlagNames = {
    "check",     "apply",    "verify",       "force",        "dry-run",  "json",
    "uninstall", "elevated", "self-updated", "splash-check", "delegated"};

}  // namespace

bool is_flag_name(std::string_view name) {
  return std::find(kFlagNames.begin(), kFlagNames.end(), name) != kFlagNames.end();
}

Result<Args> Args::parse(std::span<const std::string> arguments) {
  Args args;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      return fail(fmt::format("unexpected positional argument '{}'", argument));
    }
    std::string_view body = std::string_view(argument).substr(2);
    // Tested before the flag names, so "--force=1" becomes a value of "force" and has("force")
    // stays false. Only the first '=' splits: "--a=b=c" gives "a" the value "b=c", and "--a="
    // gives it an empty one.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      args.values[std::string(body.substr(0, eq))].emplace_back(body.substr(eq + 1));
    } else if (is_flag_name(body)) {
      args.flags.emplace(body);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, even with a leading "--"; the increment
      // keeps the loop from parsing it again.
      args.values[std::string(body)].push_back(arguments[++i]);
    } else {
      return fail(fmt::format("--{} requires a value", body));
    }
  }
  return args;
}

std::optional<std::string> Args::get(std::string_view name) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

Result<std::string> Args::require(std::string_view name) const {
  if (auto value = get(name)) return *std::move(value);
  return fail(fmt::format("--{} is required", name));
}

bool Args::has(std::string_view name) const {
  return flags.contains(name);
}

std::vector<std::string> Args::pubkeys() const {
  auto it = values.find(std::string_view("pubkey"));
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

namespace {

template <class T>
Result<std::optional<T>> get_number(const Args& args, std::string_view name) {
  const auto value = args.get(name);
  // An absent option is a success holding none, so callers can tell it from a malformed number.
  if (!value) return std::optional<T>{};
  if (auto number = parse_unsigned<T>(*value)) return number;
  return fail(fmt::format("--{}: invalid number '{}'", name, *value));
}

}  // namespace

Result<std::optional<std::uint32_t>> Args::get_u32(std::string_view name) const {
  return get_number<std::uint32_t>(*this, name);
}

Result<std::optional<std::uint64_t>> Args::get_u64(std::string_view name) const {
  return get_number<std::uint64_t>(*this, name);
}

bool has_arg(std::span<const std::string> args, std::string_view wanted) {
  return std::ranges::find(args, wanted) != args.end();
}

}  // namespace kelvaro
