#include "engine/self_update.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/locate.h"
#include "tests/engine/temp_env.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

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
  EXPECT_EQ(parse_version("+1.02.3"), (Version{1, 2, 3}));
  EXPECT_EQ(parse_version(kOwnVersion), (Version{0, 2, 0}));
}

TEST(RelaunchArgsTest, ResumeDropsSplashCheckAndAppendsMarkers) {
  const Strings window = {"--splash-check", "--parent-pid", "42", "--splash-check", "--lang=ru"};
  EXPECT_EQ(
      relaunch_args(window, std::string("beta")),
      (Strings{"--parent-pid", "42", "--lang=ru", "--resume-accepted", "beta", "--self-updated"}));
  const Strings apply = {"--apply", "--splash-check", "--target", "/opt/x"};
  EXPECT_EQ(relaunch_args(apply, std::nullopt),
            (Strings{"--apply", "--splash-check", "--target", "/opt/x", "--self-updated"}));
  EXPECT_EQ(relaunch_args({}, std::nullopt), (Strings{"--self-updated"}));
  EXPECT_EQ(next_arg_except_splash_check(window), (Strings{"--parent-pid", "42", "--lang=ru"}));
}

TEST(DelegateArgsTest, AddsOnlyMissingMarkers) {
  struct Case {
    Strings args;
    Strings want;
  };
  const Case cases[] = {
      {{}, {"--delegated", "--self-updated"}},
      {{"--uninstall"}, {"--uninstall", "--delegated", "--self-updated"}},
      {{"--delegated", "--x"}, {"--delegated", "--x", "--self-updated"}},
      {{"--self-updated"}, {"--self-updated", "--delegated"}},
      {{"--self-updated", "--delegated"}, {"--self-updated", "--delegated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(delegate_args(c.args), c.want);
}

TEST(SelfUpdateWantedTest, MarkerFolderAndVersionDecide) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  const fs::path inside = exe->parent_path();
  test::TempDir outside;
  EXPECT_TRUE(self_update_wanted("0.3.0", inside, Strings{"--apply"}));
  EXPECT_FALSE(self_update_wanted("0.3.0", inside, Strings{"--apply", "--self-updated"}));
  EXPECT_FALSE(self_update_wanted("0.3.0", outside.path(), Strings{"--apply"}));
  EXPECT_FALSE(self_update_wanted("0.2.0", inside, Strings{}));
  EXPECT_FALSE(self_update_wanted("0.3", inside, Strings{}));
  EXPECT_TRUE(is_updater_binary_name("kelvaro-updater"));
  EXPECT_FALSE(is_updater_binary_name("bin/kelvaro-updater"));
  EXPECT_FALSE(is_updater_binary_name("kelvaro-updater.new"));
}

class SelfTempNameTest : public test::EnvFixture {};

TEST_F(SelfTempNameTest, UsesTmpdirThenSlashTmp) {
  const std::string leaf = "kelvaro-updater-self-" + std::to_string(::getpid());
  set("TMPDIR", "/var/scratch");
  EXPECT_EQ(self_temp_name(), fs::path("/var/scratch") / leaf);
  set("TMPDIR", std::nullopt);
  EXPECT_EQ(self_temp_name(), fs::path("/tmp") / leaf);
}

TEST(RetryWhenBusyTest, BusyErrorsBackOffOthersFailAtOnce) {
  const std::vector<long> all_waits = {100, 150, 225, 337, 505, 757, 1135, 1702, 2553};
  struct Case {
    const char* name;
    std::vector<int> errors;  // one per attempt; past the end every attempt fails with the last
    bool ok;
    std::vector<long> waits;
    std::string error;
  };
  const std::string busy = "swap: " + os_error_text(EBUSY);
  const Case cases[] = {
      {"success at once", {0}, true, {}, ""},
      {"busy then success", {ETXTBSY, EBUSY, 0}, true, {100, 150}, ""},
      {"not busy", {EACCES}, false, {}, "swap: " + os_error_text(EACCES)},
      {"busy then not busy", {EBUSY, ENOENT}, false, {100}, "swap: " + os_error_text(ENOENT)},
      {"always busy", {EBUSY}, false, all_waits, busy + " (after 10 attempts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    std::vector<long> waits;
    auto status = retry_when_busy(
        "swap", [&] { return c.errors[std::min(calls++, c.errors.size() - 1)]; },
        [&](std::chrono::milliseconds wait) { waits.push_back(static_cast<long>(wait.count())); });
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(calls, c.ok ? c.waits.size() + 1 : std::min<std::size_t>(c.waits.size() + 1, 10));
  }
}

}  // namespace
}  // namespace kelvaro
