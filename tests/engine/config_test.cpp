/*
 * Checks where the updater's configuration lives and how it is loaded and saved. The location
 * tests set environment variables and compare the derived paths; the load tests write a text to a
 * temporary file and compare the resulting Config and warning. Loading does not fail: a file that
 * cannot be used gives the defaults plus a warning. Saving returns a status instead and must leave
 * the old file alone when it cannot serialize.
 */
#include "engine/config.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

class LocationsTest : public EnvFixture {};

// One environment and the paths it must lead to; none in an input field stands for a variable that
// is not set.
struct LocationCase {
  const char* name;
  std::optional<std::string> xdg_config;
  std::optional<std::string> xdg_data;
  std::optional<std::string> home;
  std::optional<std::string> want_config_dir;  // none: the HOME error
  std::optional<std::string> want_data_dir;
};

// An XDG variable counts only when it holds an absolute path; a relative or empty one is treated
// as unset and HOME is used. With XDG_CONFIG_HOME "rel" and HOME "home" both are refused, so the
// error results. The application folder is added to the config path, but not to the data path.
TEST_F(LocationsTest, FollowTheEnvironmentAtEachCall) {
  // The same text is expected whether HOME is unset, empty or relative.
  const std::string kError = "HOME environment variable is not set";
  const LocationCase cases[] = {
      {"absolute xdg", "/x/cfg", "/x/data", "/h", "/x/cfg/Kelvaro", "/x/data"},
      {"relative xdg ignored", "rel/cfg", "rel/data", "/h", "/h/.config/Kelvaro",
       "/h/.local/share"},
      {"empty xdg ignored", "", "", "/h", "/h/.config/Kelvaro", "/h/.local/share"},
      {"xdg unset", std::nullopt, std::nullopt, "/h", "/h/.config/Kelvaro", "/h/.local/share"},
      {"home unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"home relative", "rel", std::nullopt, "home", std::nullopt, std::nullopt},
      {"home empty", std::nullopt, "", "", std::nullopt, std::nullopt},
      {"xdg without home", "/c", std::nullopt, std::nullopt, "/c/Kelvaro", std::nullopt},
  };
  for (const auto& c : cases) {
    // All three variables are set anew for each case, so none keeps its value from the case
    // before. The paths are asked for afterwards and must not come from an earlier call.
    SCOPED_TRACE(c.name);
    set("XDG_CONFIG_HOME", c.xdg_config);
    set("XDG_DATA_HOME", c.xdg_data);
    set("HOME", c.home);
    auto config = config_dir();
    auto updater = updater_config_dir();
    auto json = config_json_path();
    if (c.want_config_dir) {
      ASSERT_TRUE(config && updater && json);
      EXPECT_EQ(config->string(), *c.want_config_dir);
      EXPECT_EQ(updater->string(), *c.want_config_dir + "/updater");
      EXPECT_EQ(json->string(), *c.want_config_dir + "/updater/config.json");
    } else {
      // Pointers avoid copying the results; the list compiles because the three share one type.
      for (const auto* result : {&config, &updater, &json}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), kError);
      }
    }
    auto data = data_dir();
    // Judged apart from the config folder, since one can exist without the other: with
    // XDG_CONFIG_HOME "/c" and no HOME, the config path is found while the data path is an error.
    if (c.want_data_dir) {
      ASSERT_TRUE(data);
      EXPECT_EQ(data->string(), *c.want_data_dir);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error(), kError);
    }
  }
}

struct LoadCase {
  const char* name;
  std::string_view text;
  Config want;                       // when the text reads
  std::optional<std::string> error;  // a part of the reader's error, when it does not
};

// The change must take its argument by reference, otherwise it would edit a copy and the defaults
// would come back.
Config with(auto change) {
  Config c = Config::defaults();
  change(c);
  return c;
}

TEST(LoadConfigTest, ReadsLenientlyAboutKeysAndStrictlyAboutTypes) {
  const Config defaults = Config::defaults();
  // Missing keys take defaults and unknown ones are skipped, but a wrong type or a repeated key,
  // even with equal values, rejects the whole text. The array form fills fields by position:
  // [2,"beta"] sets schema and channel. There are five fields, so a sixth element is an error.
  const LoadCase cases[] = {
      {"empty object", "{}", defaults, std::nullopt},
      {"channel and unknown key", R"({"channel":"beta","extra":[1,{"a":null}]})",
       with([](Config& c) { c.channel = "beta"; }), std::nullopt},
      {"every field",
       "{\"schema\":7,\"channel\":\"test\",\"install_dir\":\"/opt/\xd0\x9a\",\"lang\":\"ru\","
       "\"skipped_build\":18446744073709551615}\n\n",
       with([](Config& c) {
         c.schema = 7;
         c.channel = "test";
         c.install_dir = "/opt/\xd0\x9a";
         c.lang = "ru";
         // The largest 64-bit unsigned value, 2^64 - 1; it must survive without passing through a
         // signed or floating type.
         c.skipped_build = 18446744073709551615ull;
       }),
       std::nullopt},
      {"nulls for optionals", R"({"install_dir":null,"lang":null,"skipped_build":null})", defaults,
       std::nullopt},
      {"array form with trailing defaults", R"([2,"beta"])", with([](Config& c) {
         c.schema = 2;
         c.channel = "beta";
       }),
       std::nullopt},
      {"channel a number", R"({"channel":5})", defaults, "expected a string"},
      {"install_dir a number", R"({"install_dir":5})", defaults, "expected path string"},
      {"schema null", R"({"schema":null})", defaults, "expected u32"},
      {"skipped_build negative", R"({"skipped_build":-1})", defaults, "expected u64"},
      {"repeated key", R"({"lang":"en","lang":"en"})", defaults, "duplicate field `lang`"},
      {"second document", "{} {}", defaults, "trailing characters"},
      {"too many elements", R"([1,"a",null,null,null,1])", defaults, "trailing characters"},
      {"not a record", R"("stable")", defaults, "expected struct Config"},
      {"empty file", "", defaults, "EOF"},
  };
  TempDir tmp;
  const auto path = tmp / "config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    const LoadedConfig loaded = load_config(path);
    // Compared in the failing cases too: the config must then equal the defaults, with no field
    // kept from the part that was read.
    EXPECT_EQ(loaded.config, c.want);
    if (!c.error) {
      EXPECT_FALSE(loaded.warning) << *loaded.warning;
      continue;
    }
    ASSERT_TRUE(loaded.warning);
    // The frame of the warning is checked exactly at both ends, while the reader's own message in
    // between is only searched for a part.
    const std::string prefix = "config " + path.string() + " unreadable (";
    EXPECT_EQ(loaded.warning->substr(0, prefix.size()), prefix) << *loaded.warning;
    EXPECT_NE(loaded.warning->find(*c.error), std::string::npos) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with("); using defaults")) << *loaded.warning;
  }
}

// A missing file is a first start; anything else that cannot be read is worth a warning that
// says why.
TEST(LoadConfigTest, MissingFileIsSilentUnreadableOneWarns) {
  TempDir tmp;
  const LoadedConfig missing = load_config(tmp / "missing.json");
  EXPECT_EQ(missing.config, Config::defaults());
  EXPECT_FALSE(missing.warning);
  // A folder exists but is no regular file, so it must not pass for a first start.
  const LoadedConfig folder = load_config(tmp.path());
  EXPECT_EQ(folder.config, Config::defaults());
  EXPECT_EQ(folder.warning,
            "config " + tmp.path().string() + " unreadable (not a regular file); using defaults");
}

TEST(SaveConfigTest, WritesPrettyJsonAtomicallyAndReadsBack) {
  TempDir tmp;
  const auto path = tmp / "a/b/config.json";
  // The folders a/b do not exist yet, so saving has to create them. Unset optionals are written as
  // null, not left out.
  ASSERT_TRUE(save_config(path, Config::defaults()));
  EXPECT_EQ(read_file(path),
            "{\n  \"schema\": 1,\n  \"channel\": \"stable\",\n  \"install_dir\": null,\n"
            "  \"lang\": null,\n  \"skipped_build\": null\n}\n");
  // No temporary file may stay beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(tmp / "a/b/config.json.tmp"));

  const Config full = with([](Config& c) {
    c.channel = "nightly";
    // Holds a two-byte UTF-8 letter and quotes, so the round trip covers both non-ASCII text and
    // JSON escaping. This save also replaces an existing file.
    c.install_dir = "/home/\xd0\xaf/Kelvaro \"x\"";
    c.lang = "ru";
    c.skipped_build = 9;
  });
  ASSERT_TRUE(save_config(path, full));
  const LoadedConfig loaded = load_config(path);
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(loaded.config, full);
}

TEST(SaveConfigTest, InvalidUtf8PathLeavesTheFileAsItWas) {
  TempDir tmp;
  const auto path = tmp / "config.json";
  // Compact text, unlike the indented form save_config writes, so even a rewrite with the same
  // values would show.
  write_file(path, "{\"lang\":\"en\"}");
  auto status =
      save_config(path, with([](Config& c) { c.install_dir = std::filesystem::path("/x\xff"); }));
  // The byte 0xff never occurs in valid UTF-8, so the path has no JSON string form. The failure
  // must come before the target file is touched.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "serialize config: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(path), "{\"lang\":\"en\"}");
}

}  // namespace
}  // namespace kelvaro::test
