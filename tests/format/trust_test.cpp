/*
 * Checks how a text of trusted keys is read and how trust_config picks its keys and nodes. keys_of
 * drains a text through next_trusted_key_line, and serves both the hand-written text and the
 * built-in one. The case table passes trust_config a keys text of its own, so its outcomes do not
 * hang on the built-in keys.
 */
#include "format/trust.h"

#include <gtest/gtest.h>

#include "format/blake3_hash.h"

namespace kelvaro::test {
namespace {

// Exactly 64 hexadecimal digits; the lines with 63 and 65 digits below are made from it.
const std::string kKeyA(64, 'a');
// Also 64 digits, in mixed case, and expected back unchanged: a reader that folded the case would
// fail.
const std::string kKeyB = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

// The view is a copy because next_trusted_key_line moves it past what it has read; the first
// nullopt ends the loop.
std::vector<std::string> keys_of(std::string_view text) {
  std::vector<std::string> keys;
  while (auto key = next_trusted_key_line(text)) keys.push_back(*key);
  return keys;
}

TEST(TrustedKeys, LineRules) {
  const std::string text =
      "# header comment\n"
      "\n" +
      kKeyA + "   # the current key\r\n" +                   //
      kKeyA.substr(1) + "\n" +                               // 63 digits
      kKeyA + "a\n" +                                        // 65 digits
      kKeyA.substr(0, 30) + " " + kKeyA.substr(30) + "\n" +  // space inside
      "# " + kKeyA + "\n" +                                  // commented out
      std::string(63, 'a') + "g\n" +                         // not hexadecimal
      "\t" + kKeyB;                                          // last line without LF
  // Five refused lines stand between the two keys, so a bad line has to be skipped and must not
  // end the reading.
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{kKeyA, kKeyB}));
  EXPECT_EQ(keys_of(""), std::vector<std::string>{});

  std::string_view rest = text;  // the reader hands out one key at a time
  EXPECT_EQ(next_trusted_key_line(rest), kKeyA);
  EXPECT_EQ(next_trusted_key_line(rest), kKeyB);
  EXPECT_EQ(next_trusted_key_line(rest), std::nullopt);
}

TEST(TrustedKeys, BuiltInFileListsExactlyOneKey) {
  const auto keys = keys_of(builtin_trusted_keys_text());
  ASSERT_EQ(keys.size(), 1u);

  const auto config = trust_config(std::nullopt, {});
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->keys, keys);
  EXPECT_EQ(config->nodes, builtin_update_nodes());
  ASSERT_EQ(config->nodes.size(), 2u);
  for (const auto& node : config->nodes) {
    EXPECT_TRUE(node.starts_with("https://") && node.ends_with("/v2/updates")) << node;
  }
  EXPECT_NE(config->nodes[0], config->nodes[1]);
}

TEST(TrustConfig, OptionsChooseTheAnchors) {
  // Its key differs from the kKeyA passed as an option, so the result shows which source was used.
  const std::string builtin = "# only a comment\n" + kKeyB + "\n";
  // An empty error marks a case that must succeed; nodes is then compared, and otherwise left
  // unread.
  struct Case {
    const char* name;
    std::optional<std::string> base_url;
    std::vector<std::string> pubkeys;
    std::string keys_text;
    std::vector<std::string> nodes;  // expected on success
    std::string error;               // expected on failure
  };
  const std::vector<Case> cases{
      {"dev node without final slashes",
       "http://127.0.0.1:8080/updates///",
       {kKeyA},
       builtin,
       {"http://127.0.0.1:8080/updates"},
       ""},
      {"malformed pubkey is accepted", "http://h", {"xyz", kKeyA}, builtin, {"http://h"}, ""},
      {"dev node with no built-in keys", "http://h", {kKeyA}, "", {"http://h"}, ""},
      {"base url only",
       "http://h",
       {},
       builtin,
       {},
       "--base-url given without --pubkey: pass both for a dev server, or neither for production"},
      {"pubkey only",
       std::nullopt,
       {kKeyA},
       builtin,
       {},
       "--pubkey given without --base-url: pass both for a dev server, or neither for production"},
      {"no built-in key",
       std::nullopt,
       {},
       "# comments\n\n   \n# and blank lines\n",
       {},
       "no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a "
       "trust anchor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = trust_config(c.base_url, c.pubkeys, c.keys_text);
    if (c.error.empty()) {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(config->nodes, c.nodes);
      // Given keys replace the built-in ones and do not join them: the first case has kKeyB in its
      // text yet expects kKeyA alone.
      EXPECT_EQ(config->keys, c.pubkeys);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
    }
  }
  // This success stands outside the table because the loop compares with the pubkeys given, which
  // are empty here, while the keys come from the text.
  const auto production = trust_config(std::nullopt, {}, builtin);
  ASSERT_TRUE(production);
  EXPECT_EQ(production->keys, std::vector<std::string>{kKeyB});
  EXPECT_EQ(production->nodes, builtin_update_nodes());
}

}  // namespace
}  // namespace kelvaro::test
