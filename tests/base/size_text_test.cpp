/*
 * Checks that megabytes_text counts 1,000,000 bytes to a megabyte and rounds to one decimal:
 * 123,456,789,012 bytes are 123456.789 megabytes, shown as 123456.8.
 */
#include "base/size_text.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(MegabytesText, OneDecimalInFixedNotation) {
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0.0"},           {999, "0.0"},         {1'234'567, "1.2"},
      {12'000'000, "12.0"}, {21'000'000, "21.0"}, {123'456'789'012, "123456.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(megabytes_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kelvaro::test
