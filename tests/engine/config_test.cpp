#include "engine/config.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/temp_env.h"

namespace kelvaro {
namespace {

using test::EnvFixture;

class LocationsTest : public EnvFixture {};

struct LocationCase {
  const char* name;
  std::optional<std::string> xdg_config;
  std::optional<std::string> xdg_data;
  std::optional<std::string> home;
  std::optional<std::string> want_config_dir;  // none: the HOME error
  std::optional<std::string> want_data_dir;
};

TEST_F(LocationsTest, FollowTheEnvironmentAtEachCall) {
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
      for (const auto* result : {&config, &updater, &json}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), kError);
      }
    }
    auto data = data_dir();
    if (c.want_data_dir) {
      ASSERT_TRUE(data);
      EXPECT_EQ(data->string(), *c.want_data_dir);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error(), kError);
    }
  }
}

TEST(Utf8Test, AcceptsWellFormedAndRefusesTheRest) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain /path"));
  EXPECT_TRUE(is_valid_utf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));  // Привет
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));                                  // U+1F600
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("ab\xd0"));            // cut short
}

}  // namespace
}  // namespace kelvaro
