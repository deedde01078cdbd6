/*
 * Runs one table of texts through both parse_version and is_newer_than_own, which also shows that
 * a text that fails to parse counts as not newer. The newer column is relative to kOwnVersion
 * being 0.2.0, so changing that constant changes the expectations here.
 */
#include "engine/version.h"

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(VersionTest, ParsesThreeUnsignedParts) {
  struct Case {
    const char* text;
    bool is_version;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.1", true, true},
      {"0.3.0", true, true},
      {"1.0.0", true, true},
      {" 0.3.0 \n", true, true},
      {"+0.3.0", true, true},
      {"0.2.0", true, false},
      {"0.1.9", true, false},
      {"0.10", false, false},
      {"0.3", false, false},
      {"0.3.0-beta", false, false},
      {"0.3.0.1", false, false},
      {"0..3", false, false},
      {"0. 3.0", false, false},
      {"-1.0.0", false, false},
      {"a.b.c", false, false},
      {"", false, false},
      {"+.3.0", false, false},
      {"18446744073709551616.0.0", false, false},
      {"0.2.18446744073709551615", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text).has_value(), c.is_version);
    EXPECT_EQ(is_newer_than_own(c.text), c.newer);
  }
  // A leading plus and leading zeros are accepted: "+1.02.3" gives 1, 2, 3.
  EXPECT_EQ(parse_version("+1.02.3"), (Version{1, 2, 3}));
  EXPECT_EQ(parse_version(kOwnVersion), (Version{0, 2, 0}));
}

}  // namespace
}  // namespace kelvaro::test
