/*
 * Checks how Args::parse splits a command line into flags and values, and how the readers give
 * them back. The parse tests compare both containers, or the error text, for whole command lines;
 * the reader tests parse a line first and then query it. Number texts are stored unchecked, so a
 * malformed one shows up as an error only when get_u32 or get_u64 asks for it.
 */
#include "base/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

using Strings = std::vector<std::string>;
using Values = std::map<std::string, Strings, std::less<>>;
using Flags = std::set<std::string, std::less<>>;

// What a command line must parse to. Names are stored without the leading dashes, and the values
// of a repeated option keep their order.
struct ParseCase {
  Strings arguments;
  Values values;
  Flags flags;
};

// A fixed set of names are flags and take no value; other names, known or not, take the text after
// the first = or else the next argument, even one that looks like an option. So "--channel
// --check" stores "--check" as a value and sets no flag, "--a=b=c" gives a the value "b=c", and
// "--json=1" becomes a value although json is a flag.
TEST(ArgsParse, AcceptedCommandLines) {
  const std::vector<ParseCase> cases = {
      {{}, {}, {}},
      {{"--channel", "beta", "--channel", "stable"}, {{"channel", {"beta", "stable"}}}, {}},
      {{"--json=1"}, {{"json", {"1"}}}, {}},
      {{"--target="}, {{"target", {""}}}, {}},
      {{"--a=b=c"}, {{"a", {"b=c"}}}, {}},
      {{"--check", "--check"}, {}, {"check"}},
      {{"--channel", "--check"}, {{"channel", {"--check"}}}, {}},
      {{"--", "x"}, {{"", {"x"}}}, {}},
      {{"--=x"}, {{"", {"x"}}}, {}},
      {{"--unknown-option", "x"}, {{"unknown-option", {"x"}}}, {}},
      {{"--channel", ""}, {{"channel", {""}}}, {}},
      {{"--check", "--apply", "--verify", "--force", "--dry-run", "--json", "--uninstall",
        "--elevated", "--self-updated", "--splash-check", "--delegated"},
       {},
       {"check", "apply", "verify", "force", "dry-run", "json", "uninstall", "elevated",
        "self-updated", "splash-check", "delegated"}},
      // Flag names are matched exactly.
      {{"--Check", "x", "--checks", "y"}, {{"Check", {"x"}}, {"checks", {"y"}}}, {}},
      {{"--pubkey", "A", "--splash-check", "--pubkey=B", "--parent-pid", "-7"},
       {{"pubkey", {"A", "B"}}, {"parent-pid", {"-7"}}},
       {"splash-check"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto args = Args::parse(c.arguments);
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(args->values, c.values);
    EXPECT_EQ(args->flags, c.flags);
  }
}

// A value option at the end of the line has nothing to take and is an error; so is an argument
// without two leading dashes, unless the option before it takes it as its value.
TEST(ArgsParse, RefusedCommandLines) {
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"--channel"}, "--channel requires a value"},
      {{"--check", "--channel"}, "--channel requires a value"},
      {{"--"}, "-- requires a value"},
      {{"-v"}, "unexpected positional argument '-v'"},
      {{"update"}, "unexpected positional argument 'update'"},
      {{""}, "unexpected positional argument ''"},
      {{"-"}, "unexpected positional argument '-'"},
      {{"--check", " --apply"}, "unexpected positional argument ' --apply'"},
      // The first failing argument ends the parse.
      {{"--json", "stray", "--channel"}, "unexpected positional argument 'stray'"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    auto args = Args::parse(arguments);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), error);
  }
}

TEST(ArgsReaders, LastValueAllPubkeysAndFlags) {
  auto args = Args::parse(Strings{"--channel", "beta", "--pubkey", "A", "--channel", "stable",
                                  "--pubkey", "B", "--json", "--target="});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->get("channel"), "stable");
  EXPECT_EQ(args->get("pubkey"), "B");
  // Given as "--target=": an empty value counts as present, also for require.
  EXPECT_EQ(args->get("target"), "");
  // json was given as a flag, so it has no value: get finds nothing, require fails below, and has
  // is the reader that sees it.
  EXPECT_EQ(args->get("json"), std::nullopt);
  EXPECT_EQ(args->get("missing"), std::nullopt);
  EXPECT_EQ(args->pubkeys(), (Strings{"A", "B"}));
  EXPECT_TRUE(args->has("json"));
  EXPECT_FALSE(args->has("channel"));
  EXPECT_FALSE(args->has("check"));
  EXPECT_EQ(args->require("channel"), "stable");
  EXPECT_EQ(args->require("target"), "");
  EXPECT_EQ(args->require("base-url").error(), "--base-url is required");
  EXPECT_EQ(args->require("json").error(), "--json is required");

  EXPECT_TRUE(Args::parse(Strings{})->pubkeys().empty());
}

TEST(ArgsReaders, U32Values) {
  // get_u32 answers in two layers: an error for bad text, and an optional that is empty when the
  // option is absent. Leading zeros do not count against the range, which ends at 4294967295.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> good = {
      {"0", 0},
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"+0004294967295", 4294967295u},
  };
  for (const auto& [text, number] : good) {
    SCOPED_TRACE(text);
    auto args = Args::parse(Strings{"--parent-pid", text});
    ASSERT_TRUE(args.has_value());
    auto value = args->get_u32("parent-pid");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, number);
  }
  // "-0" is refused although zero is in range: a minus is not accepted at all, while a single plus
  // is.
  for (std::string bad : {"", "+", "-1", "-0", " 1", "1 ", "4294967296", "99999999999999999999",
                          "12a", "0x10", "++1", "+-1", "1e3", "1.0"}) {
    SCOPED_TRACE(bad);
    auto args = Args::parse(Strings{"--parent-pid=" + bad});
    ASSERT_TRUE(args.has_value());
    auto value = args->get_u32("parent-pid");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "--parent-pid: invalid number '" + bad + "'");
  }
  // Absent is no error; only the last value counts.
  auto args = Args::parse(Strings{"--pid", "x", "--pid", "5"});
  EXPECT_EQ(args->get_u32("parent-pid").value(), std::nullopt);
  EXPECT_EQ(args->get_u32("pid").value(), 5u);
}

// One past the largest std::uint64_t is an error, not a wrap to 0.
TEST(ArgsReaders, U64ValuesByTheSameRule) {
  auto args = Args::parse(Strings{"--build", "+18446744073709551615", "--test-fail-after-chunks",
                                  "18446744073709551616", "--pid", "0x10"});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->get_u64("build").value(), 18446744073709551615u);
  EXPECT_EQ(args->get_u64("test-fail-after-chunks").error(),
            "--test-fail-after-chunks: invalid number '18446744073709551616'");
  EXPECT_EQ(args->get_u64("pid").error(), "--pid: invalid number '0x10'");
  EXPECT_EQ(args->get_u64("target").value(), std::nullopt);
}

}  // namespace
}  // namespace kelvaro::test
