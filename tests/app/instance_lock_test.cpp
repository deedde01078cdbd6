#include "app/instance_lock.h"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "tests/support/lock_squatter.h"

namespace kelvaro::test {
namespace {

TEST(InstanceLock, NameFromTheConfigDirHash) {
  EXPECT_EQ(instance_lock_name(std::nullopt), "kelvaro-updater-instance");
  const std::string dir = "/home/user/.config/Kelvaro";
  EXPECT_EQ(instance_lock_name(dir), "kelvaro-updater-instance-" + blake3_hex(dir).substr(0, 16));
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(instance_lock_name("/a\xff"), instance_lock_name("/a\xef\xbf\xbd"));
  EXPECT_NE(instance_lock_name("/home/a"), instance_lock_name("/home/b"));
}

TEST(InstanceLock, OneHolderPerNameUntilReleased) {
  const std::string name = "kelvaro-test-lock-" + std::to_string(::getpid());
  auto first = try_instance_lock_named(name);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(try_instance_lock_named(name).has_value());
  EXPECT_TRUE(try_instance_lock_named(name + "-other").has_value());
  first.reset();
  EXPECT_TRUE(try_instance_lock_named(name).has_value());
}

TEST(InstanceLock, ANameSquattedByAnotherUserIsNotOurLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a squatter as another user";
  for (const bool listening : {true, false}) {
    const std::string name =
        fmt::format("kelvaro-test-squat-{}-{}", ::getpid(), listening ? "l" : "n");
    const LockSquatter squatter(name, listening);
    ASSERT_TRUE(squatter.ok());
    testing::internal::CaptureStderr();
    auto ours = try_instance_lock_named(name);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ours.has_value()) << log;
    const std::string own = fmt::format("{}-{}", name, ::geteuid());
    EXPECT_NE(log.find(listening ? fmt::format("instance lock {} is held by another user "
                                               "(uid {}); using {}",
                                               name, nobody_uid, own)
                                 : fmt::format("instance lock {} is held by a socket that does "
                                               "not listen; using {}",
                                               name, own)),
              std::string::npos)
        << log;
    // Our own updaters still exclude each other on the second name.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(try_instance_lock_named(name).has_value());
    testing::internal::GetCapturedStderr();
    ours.reset();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(try_instance_lock_named(name).has_value());
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace kelvaro::test
