#include "app/instance_lock.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "format/blake3_hash.h"

namespace kelvaro {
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

}  // namespace
}  // namespace kelvaro
