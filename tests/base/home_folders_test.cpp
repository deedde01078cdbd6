// The folders of a run for the owner of another user's home: reached only through that user's own
// folders, the user's own links resolved step by step, whatever they point at.

#include "base/home_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nobody.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t third_uid = 4243;

class HomeFoldersTest : public EnvFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to other users";
    for (const char* rel : {"home/dotfiles/config", "home/rootowned", "root/sub", "third", "own"}) {
      fs::create_directories(dir_.path() / rel);
    }
    link("home/abs", (home() / "dotfiles/config").string());
    link("home/rel", "dotfiles/config");
    link("home/chain", "rel");
    link("home/dotfiles/config/back", "../../chain");
    link("home/up-and-in", "../home/dotfiles/config");
    link("home/to-root", (dir_.path() / "root").string());
    link("home/to-third", (dir_.path() / "third").string());
    link("home/to-own", (dir_.path() / "own").string());
    link("home/loop", "loop");
    for (const char* rel : {"home", "home/dotfiles", "home/dotfiles/config", "own"})
      give(rel, nobody_uid);
    give("third", third_uid);
    set("HOME", home().string());
  }

  fs::path home() const { return dir_.path() / "home"; }
  void link(const char* rel, const std::string& target) const {
    fs::create_symlink(target, dir_.path() / rel);
    ASSERT_EQ(::lchown((dir_.path() / rel).c_str(), nobody_uid, nobody_gid), 0);
  }
  void give(const char* rel, uid_t uid) const {
    ASSERT_EQ(::chown((dir_.path() / rel).c_str(), uid, uid), 0);
  }

  TempDir dir_;
};

// Where a walk ends: the folder reached (relative to the test's folder), a stop's text, or an
// errno.
using Outcome = std::variant<std::string, fs::path, int>;

TEST_F(HomeFoldersTest, OnlyTheOwnersFoldersAreReachedWhateverTheLinksSay) {
  const HomeFolders folders = HomeFolders::of_process();
  ASSERT_EQ(folders.other_owner(), nobody_uid);
  const std::string d = dir_.path().string();
  const std::string h = home().string();
  const auto not_owners = [](const std::string& part, uid_t uid) {
    return fmt::format("{} belongs to uid {}, not to the home's owner (uid 65534)", part, uid);
  };
  const auto leads = [](const std::string& link, const std::string& part, uid_t uid) {
    return fmt::format(
        "{} leads to {}, which belongs to uid {}, not to the home's owner (uid "
        "65534)",
        link, part, uid);
  };
  const struct {
    std::string path;
    bool make;
    Outcome outcome;
  } cases[] = {
      // The user's own links, absolute, relative, to links, out of the home and back, and to a
      // folder of the user's elsewhere.
      {h + "/abs/Kelvaro/updater", true, fs::path("home/dotfiles/config/Kelvaro/updater")},
      {h + "/rel/made", true, fs::path("home/dotfiles/config/made")},
      {h + "/chain/dotfiles-chain", true, fs::path("home/dotfiles/config/dotfiles-chain")},
      {h + "/rel/back/made", false, fs::path("home/dotfiles/config/made")},
      {h + "/up-and-in/made", false, fs::path("home/dotfiles/config/made")},
      {h + "/to-own/Kelvaro", true, fs::path("own/Kelvaro")},
      {d + "/own/Kelvaro", false, fs::path("own/Kelvaro")},
      {h + "/dotfiles/../dotfiles/config", false, fs::path("home/dotfiles/config")},
      // Folders of root's and of a third user's, linked to, in the home, or named as they are.
      {h + "/to-root/Kelvaro", true, leads(h + "/to-root", d + "/root", 0)},
      {h + "/to-root/sub", false, leads(h + "/to-root", d + "/root/sub", 0)},
      {h + "/to-third/Kelvaro", true, leads(h + "/to-third", d + "/third", third_uid)},
      {h + "/rootowned/Kelvaro", true, not_owners(h + "/rootowned", 0)},
      {d + "/root/sub", false, not_owners(d + "/root/sub", 0)},
      {d + "/root/Kelvaro", true, not_owners(d + "/root", 0)},
      {h + "/loop/x", true, ELOOP},
      {h + "/missing/x", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto fd = folders.open(c.path, c.make);
    if (const auto* reached = std::get_if<fs::path>(&c.outcome)) {
      ASSERT_TRUE(fd.has_value()) << fd.error().text();
      struct stat got {};
      struct stat want {};
      ASSERT_EQ(::fstat(fd->get(), &got), 0);
      ASSERT_EQ(::lstat((dir_.path() / *reached).c_str(), &want), 0);
      EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino);
      EXPECT_EQ(got.st_uid, nobody_uid);
    } else if (const auto* stop = std::get_if<std::string>(&c.outcome)) {
      ASSERT_FALSE(fd.has_value());
      EXPECT_EQ(fd.error().stop, *stop);
    } else {
      ASSERT_FALSE(fd.has_value());
      EXPECT_FALSE(fd.error().stopped()) << fd.error().stop;
      EXPECT_EQ(fd.error().error, std::get<int>(c.outcome));
    }
  }
  // Nothing was made where the way stopped.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "third"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "home/rootowned"));
  EXPECT_FALSE(fs::exists(dir_.path() / "root/Kelvaro"));

  // With a home of the process's own, the same links lead where they point, as before.
  give("home", 0);
  auto own = HomeFolders::of_process();
  EXPECT_EQ(own.other_owner(), std::nullopt);
  EXPECT_TRUE(own.open(h + "/to-root/Kelvaro", true).has_value());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "root/Kelvaro"));
}

}  // namespace
}  // namespace kelvaro::test
