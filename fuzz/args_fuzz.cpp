// Command lines: arguments are the input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/args.h"

namespace {

using kelvaro::Args;

void check(bool condition) {
  if (!condition) std::abort();
}

// What get_u32 must give, worked out the slow way.
std::optional<std::uint32_t> expected_u32(const std::string& text) {
  // One leading '+' is skipped, so "+7" gives 7, while "" and "+" leave no digits and give
  // nothing.
  std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Tested after each digit, so value * 10 + 9 can't overflow 64 bits however long the text is;
    // "4294967296" is refused at its last digit.
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Splits the input, parses it, then rebuilds the arguments from the parsed store and parses those
// again to compare both stores.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next argument.
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The last argument has no NUL after it: "a\0" gives "a" and "", while empty input gives no
  // arguments.
  if (size > 0) arguments.push_back(std::move(current));

  auto args = Args::parse(arguments);
  if (!args) {
    check(args.error().starts_with("unexpected positional argument '") ||
          args.error().ends_with(" requires a value"));
    return 0;
  }

  // Every value is kept and the same store comes back from its "--name=value" form.
  std::vector<std::string> again;
  std::size_t value_count = 0;
  for (const auto& [name, values] : args->values) {
    check(!values.empty());
    check(name.find('=') == std::string::npos);
    // The last of repeated values wins, yet all of them go into `again` in their order.
    check(args->get(name) == values.back());
    for (const auto& value : values) again.push_back("--" + name + "=" + value);
    value_count += values.size();

    auto number = args->get_u32(name);
    auto expected = expected_u32(values.back());
    if (expected) {
      check(number.has_value() && *number == expected);
    } else {
      check(!number.has_value() &&
            number.error() == "--" + name + ": invalid number '" + values.back() + "'");
    }
  }
  for (const auto& flag : args->flags) {
    check(kelvaro::is_flag_name(flag) && args->has(flag));
    again.push_back("--" + flag);
  }
  // An argument adds at most one value or flag, so the stored total can't pass the argument count.
  check(value_count + args->flags.size() <= arguments.size());
  auto reparsed = Args::parse(again);
  check(reparsed && reparsed->values == args->values && reparsed->flags == args->flags);
  check(args->pubkeys() ==
        (args->values.contains("pubkey") ? args->values.at("pubkey") : std::vector<std::string>{}));
  return 0;
}
