#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "format/blake3_hash.h"
#include "tests/support/files.h"
#include "tests/support/lock_squatter.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

std::string unique_name(std::string_view what) {
  return fmt::format("kelvaro-test-{}-{}", what, ::getpid());
}

// A try whose log is kept out of the test's output.
std::optional<InstanceLock> quiet_try(const std::string& name,
                                      const std::optional<fs::path>& lock_dir) {
  testing::internal::CaptureStderr();
  auto lock = try_instance_lock_named(name, lock_dir);
  testing::internal::GetCapturedStderr();
  return lock;
}

TEST(InstanceLock, NameFromTheConfigDirHash) {
  EXPECT_EQ(instance_lock_name(std::nullopt), "kelvaro-updater-instance");
  const std::string dir = "/home/user/.config/Kelvaro";
  EXPECT_EQ(instance_lock_name(dir), "kelvaro-updater-instance-" + blake3_hex(dir).substr(0, 16));
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(instance_lock_name("/a\xff"), instance_lock_name("/a\xef\xbf\xbd"));
  EXPECT_NE(instance_lock_name("/home/a"), instance_lock_name("/home/b"));
}

TEST(InstanceLock, TheLockFolderIsInTheRuntimeFolderOnlyWhenNoOneElseCanWriteThere) {
  const TempDir tmp;
  const fs::path config = tmp / "config/Kelvaro/updater";
  const fs::path in_config = config / "locks";
  struct Case {
    std::string name;
    mode_t mode;  // of the runtime folder; 0 for none made
    bool nobody_owns;
    bool used;
  };
  const std::vector<Case> cases = {
      {"private", 0700, false, true},         {"readable", 0755, false, true},
      {"group-writable", 0770, false, false}, {"world-writable", 0777, false, false},
      {"missing", 0, false, false},           {"not-ours", 0700, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = tmp / c.name;
    if (c.mode != 0) {
      fs::create_directory(runtime);
      ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    }
    if (c.nobody_owns && (::geteuid() != 0 || ::chown(runtime.c_str(), nobody_uid, 0) != 0)) {
      continue;  // needs root to give the folder away
    }
    EXPECT_EQ(instance_lock_dir(runtime.string(), config),
              c.used ? runtime / "kelvaro-updater" : in_config);
  }
  EXPECT_EQ(instance_lock_dir(std::nullopt, config), in_config);
  EXPECT_EQ(instance_lock_dir("relative/run", config), in_config);
  EXPECT_EQ(instance_lock_dir("", config), in_config);
  EXPECT_EQ(instance_lock_dir(std::nullopt, std::unexpected(std::string("no home"))), std::nullopt);
}

TEST(InstanceLock, OneHolderPerNameUntilReleased) {
  const TempDir tmp;
  // With the lock file, and with the socket alone where there is no folder for one.
  for (const auto& lock_dir :
       {std::optional<fs::path>(tmp / "run/kelvaro-updater"), std::optional<fs::path>()}) {
    SCOPED_TRACE(lock_dir ? "lock file" : "socket alone");
    const std::string name = unique_name(lock_dir ? "file" : "socket");
    auto first = try_instance_lock_named(name, lock_dir);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(try_instance_lock_named(name, lock_dir).has_value());
    EXPECT_TRUE(try_instance_lock_named(name + "-other", lock_dir).has_value());
    first.reset();
    EXPECT_TRUE(try_instance_lock_named(name, lock_dir).has_value());
  }
  // An updater that knows only the socket (an older one) keeps us out, and we it.
  const fs::path lock_dir = tmp / "run/kelvaro-updater";
  const std::string name = unique_name("old");
  auto old = try_instance_lock_named(name, std::nullopt);
  ASSERT_TRUE(old.has_value());
  EXPECT_FALSE(try_instance_lock_named(name, lock_dir).has_value());
  old.reset();
  auto ours = try_instance_lock_named(name, lock_dir);
  ASSERT_TRUE(ours.has_value());
  EXPECT_FALSE(try_instance_lock_named(name, std::nullopt).has_value());
  // The folder is private, also one that was there before with wider rights.
  const fs::path wide = tmp / "wide";
  fs::create_directory(wide);
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
  for (const fs::path& dir : {tmp / "run/kelvaro-updater", wide}) {
    EXPECT_TRUE(quiet_try(unique_name("mode"), dir).has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

TEST(InstanceLock, ANameSquattedByAnotherUserIsNotOurLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a squatter as another user";
  const TempDir tmp;
  const fs::path lock_dir = tmp / "kelvaro-updater";
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "listening" : "not listening");
    const std::string name = unique_name(listening ? "squat-l" : "squat-n");
    // The name we fell back to before is squatted as well: it must not matter.
    std::optional<LockSquatter> squatter(std::in_place, name, listening);
    const LockSquatter second_name(fmt::format("{}-{}", name, ::geteuid()), listening);
    ASSERT_TRUE(squatter->ok());
    ASSERT_TRUE(second_name.ok());
    const std::string holder = listening ? fmt::format("held by another user (uid {})", nobody_uid)
                                         : std::string("held by a socket that does not listen");
    testing::internal::CaptureStderr();
    auto ours = try_instance_lock_named(name, lock_dir);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ours.has_value()) << log;
    EXPECT_NE(log.find(fmt::format("instance lock {} is {}; using the lock file {}", name, holder,
                                   (lock_dir / (name + ".lock")).string())),
              std::string::npos)
        << log;
    // Our own updaters still exclude each other through the file.
    EXPECT_FALSE(quiet_try(name, lock_dir).has_value());
    // Without a lock file the squatted socket cannot tell them apart: held.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(try_instance_lock_named(name, std::nullopt).has_value());
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find(fmt::format("instance lock {} is {}; no lock file to use instead", name, holder)),
        std::string::npos)
        << log;
    // The squatter leaves while our first updater runs on the file alone: a second one finds
    // the socket free and still stays out.
    squatter.reset();
    EXPECT_FALSE(quiet_try(name, lock_dir).has_value());
    ours.reset();
    auto next = quiet_try(name, lock_dir);
    ASSERT_TRUE(next.has_value());
    // That one took the freed socket too, which keeps out an updater that knows only it.
    EXPECT_FALSE(quiet_try(name, std::nullopt).has_value());
  }
}

TEST(InstanceLock, WhatIsPlantedAtTheLockFileIsReplacedNeverFollowed) {
  const TempDir tmp;
  const fs::path lock_dir = tmp / "kelvaro-updater";
  const fs::path victim = tmp / "victim";
  const fs::path absent = tmp / "absent";
  const fs::path outside_dir = tmp / "outside";
  write_file(victim, "keep me\n");
  fs::create_directory(outside_dir);
  struct Case {
    std::string what;
    void (*plant)(const fs::path& at, const fs::path& victim, const fs::path& absent);
  };
  const std::vector<Case> cases = {
      {"link to a file",
       [](const fs::path& at, const fs::path& v, const fs::path&) { fs::create_symlink(v, at); }},
      {"dangling link",
       [](const fs::path& at, const fs::path&, const fs::path& a) { fs::create_symlink(a, at); }},
      {"pipe", [](const fs::path& at, const fs::path&,
                  const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"folder",
       [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = unique_name("planted");
    const fs::path file = lock_dir / (name + ".lock");
    fs::create_directories(lock_dir);
    c.plant(file, victim, absent);
    auto lock = quiet_try(name, lock_dir);
    ASSERT_TRUE(lock.has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(victim), "keep me\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    // The victim was never opened for the lock: another process can still lock it.
    const UniqueFd victim_fd(::open(victim.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(victim_fd.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(quiet_try(name, lock_dir).has_value());
    fs::remove_all(lock_dir);
  }
  // A link in the lock folder's place is replaced by a folder of our own.
  fs::create_symlink(outside_dir, lock_dir);
  EXPECT_TRUE(quiet_try(unique_name("folder-link"), lock_dir).has_value());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(lock_dir)));
  EXPECT_TRUE(fs::is_empty(outside_dir));
}

}  // namespace
}  // namespace kelvaro::test
