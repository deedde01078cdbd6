/*
 * Checks the argument lists handed to a successor process: what is dropped, which markers are
 * added and in what order. The tests work on plain string vectors and start no process.
 */
#include "engine/relaunch_args.h"

#include "base/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

using Strings = std::vector<std::string>;

TEST(RelaunchArgsTest, ResumeDropsSplashCheckAndAppendsMarkers) {
  // The flag stands at the front and at the end, so dropping just its first occurrence would fail
  // here.
  const Strings window = {"--splash-check", "--parent-pid", "42", "--splash-check", "--lang=ru"};
  EXPECT_EQ(
      relaunch_args(window, std::string("beta")),
      (Strings{"--parent-pid", "42", "--lang=ru", "--resume-accepted", "beta", "--self-updated"}));
  // With no resume value the same flag is kept.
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
  // Missing markers are appended, --delegated before --self-updated. Those already given keep
  // their place, so the fourth case ends up in the reverse order.
  const Case cases[] = {
      {{}, {"--delegated", "--self-updated"}},
      {{"--uninstall"}, {"--uninstall", "--delegated", "--self-updated"}},
      {{"--delegated", "--x"}, {"--delegated", "--x", "--self-updated"}},
      {{"--self-updated"}, {"--self-updated", "--delegated"}},
      {{"--self-updated", "--delegated"}, {"--self-updated", "--delegated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(delegate_args(c.args), c.want);
}

TEST(HasArgTest, WholeArgumentsOnly) {
  const Strings args = {"--self-updated", "--lang=ru"};
  EXPECT_TRUE(has_arg(args, "--self-updated"));
  // A prefix of "--lang=ru" is not a match.
  EXPECT_FALSE(has_arg(args, "--lang"));
  EXPECT_FALSE(has_arg(Strings{}, "--delegated"));
}

}  // namespace
}  // namespace kelvaro::test
