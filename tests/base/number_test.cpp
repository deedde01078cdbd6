/*
 * Pins down which texts parse_unsigned accepts by running one table through both its 64-bit and
 * its 32-bit form.
 */
#include "base/number.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(ParseUnsignedTest, DigitsWithAnOptionalPlusThatFit) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> u64;
    // Listed apart from u64 because the limit follows the type: 4294967296 is one past the 32-bit
    // maximum, so it parses as 64 bits and gives nullopt here.
    std::optional<std::uint32_t> u32;
  } cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+7", 7, 7},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
  };
  // A refusal is an empty optional, which keeps it distinct from a parsed 0.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned<std::uint64_t>(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_unsigned<std::uint32_t>(c.text), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace kelvaro::test
