/*
 * Checks how the engine tells an installation from other folders, which folder an update, a job or
 * a removal gets, and which folders are refused. The fixture points XDG_DATA_HOME and HOME into a
 * temporary folder, so a test decides what the data folder candidate holds by writing files first
 * and asking afterwards. /opt/Kelvaro and the folder of the running test binary lie outside that
 * control, so one test skips its last part when the former exists, and others work out the
 * expected path from current_exe(). Many errors are compared by their full text, so rewording a
 * message in the engine means changing it here too.
 */
#include "engine/locate.h"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/model.h"
#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// The test for source trees relies on the full text: a .gitignore holding only the leading part
// "_is_development_" must not match.
constexpr std::string_view kMarker = "_is_development_1e71af22_507d_";

// The member tmp is initialised before the constructor body runs, which is why the body can
// already build paths from it.
class LocateTest : public EnvFixture {
 protected:
  // These values drive default_install_dir(): data/Kelvaro while XDG_DATA_HOME is set,
  // home/.local/share/Kelvaro once it is unset. Neither folder is created here, so a test that
  // needs one to exist has to make it.
  LocateTest() {
    set("XDG_DATA_HOME", (tmp / "data").string());
    set("HOME", (tmp / "home").string());
  }

  // A folder that counts as an installation.
  fs::path make_install(const fs::path& dir) {
    // What counts is a regular file with this name. The content is never run by these tests, and
    // nothing else is needed for has_app_binary() to accept the folder.
    write_file(dir / "kelvaro", "#!/bin/sh\n");
    return dir;
  }
  // The marker goes on the second line, so detection cannot depend on it opening the file.
  void mark_source_tree(const fs::path& dir) {
    write_file(dir / ".gitignore", fmt::format("build/\n{}\n", kMarker));
  }

  TempDir tmp;
};

// The answer is the folder itself, not the binary's path. A link named kelvaro counts when it
// leads to a regular file, while a directory of that name, a link to nothing and a missing folder
// all give an empty answer.
TEST_F(LocateTest, AppBinaryMustBeARegularFile) {
  fs::create_directories(tmp / "folder/kelvaro");
  write_file(tmp / "target.bin", "x");
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling/kelvaro");
  fs::create_directories(tmp / "linked");
  fs::create_symlink(tmp / "target.bin", tmp / "linked/kelvaro");
  make_install(tmp / "plain");

  EXPECT_EQ(has_app_binary(tmp / "plain"), tmp / "plain");
  EXPECT_EQ(has_app_binary(tmp / "linked"), tmp / "linked");
  EXPECT_FALSE(has_app_binary(tmp / "folder"));
  EXPECT_FALSE(has_app_binary(tmp / "dangling"));
  EXPECT_FALSE(has_app_binary(tmp / "missing"));
}

TEST_F(LocateTest, SourceTreeNeedsTheMarkerInUtf8Gitignore) {
  mark_source_tree(tmp / "dev");
  // The bytes 0xff and 0xfe never occur in UTF-8, so this file holds the full marker and must
  // still be turned down for its encoding.
  write_file(tmp / "binary/.gitignore", fmt::format("\xff\xfe{}\n", kMarker));
  write_file(tmp / "other/.gitignore", "build/\n_is_development_\n");
  fs::create_directories(tmp / "none");
  // A directory in the place of .gitignore must read as "no marker" rather than as an error.
  fs::create_directories(tmp / "folder/.gitignore");

  EXPECT_TRUE(is_source_tree(tmp / "dev"));
  EXPECT_FALSE(is_source_tree(tmp / "binary"));
  EXPECT_FALSE(is_source_tree(tmp / "other"));
  EXPECT_FALSE(is_source_tree(tmp / "none"));
  EXPECT_FALSE(is_source_tree(tmp / "folder"));

  // The folder now has both the application and the marker, and the marker wins: a development
  // tree with a built binary is no candidate.
  make_install(tmp / "dev");
  EXPECT_FALSE(install_dir_candidate(tmp / "dev"));
  EXPECT_EQ(install_dir_candidate(make_install(tmp / "none")), tmp / "none");
}

TEST_F(LocateTest, TargetIsTheOnlyPlaceTriedWhenGiven) {
  // Valid installations wait in the data folder and in the config, so a search that went on after
  // a bad target would return a folder instead of the errors expected below.
  make_install(tmp / "data/Kelvaro");
  Config config;
  config.install_dir = make_install(tmp / "configured");
  const fs::path dev = make_install(tmp / "dev");
  mark_source_tree(dev);

  auto refused = find_install(config, dev);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            dev.string() + " is the Kelvaro source tree — installing/updating here is forbidden");

  // This folder is never created, and the answer is still the message about a missing application,
  // not a file system error.
  auto missing = find_install(config, tmp / "empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "--target " + (tmp / "empty").string() + " is not a Kelvaro install (no kelvaro)");

  const fs::path target = make_install(tmp / "target");
  EXPECT_EQ(find_install(config, target), target);
}

// The configured folder comes first even with no default candidate present. Once it is marked as a
// source tree, the search moves on without an error, unlike a source tree given as the target,
// which is refused outright.
TEST_F(LocateTest, ConfiguredFolderThenDefaultCandidates) {
  Config config;
  config.install_dir = make_install(tmp / "configured");
  EXPECT_EQ(find_install(config, std::nullopt), tmp / "configured");

  // A configured development tree is passed over silently; the data dir candidate decides.
  mark_source_tree(tmp / "configured");
  const fs::path data_install = make_install(tmp / "data/Kelvaro");
  EXPECT_EQ(find_install(config, std::nullopt), data_install);

  // This default candidate is outside the temporary folder and cannot be emptied by a test. The
  // checks above do not depend on it, so only the rest is skipped.
  if (install_dir_candidate("/opt/Kelvaro")) GTEST_SKIP() << "/opt/Kelvaro exists here";
  // Taking away the binary is enough to disqualify the data folder. The configured folder is
  // already passed over for its marker, so no candidate is left.
  fs::remove(data_install / "kelvaro");
  auto none = find_install(config, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Kelvaro install not found (config, registry, default paths); pass --target <dir>");
  // The executable's folder holds no application here, so the same answer comes back.
  EXPECT_EQ(install_from_exe_dir(config, std::nullopt), none);
}

// Walks down the fallback chain by removing one variable at a time: the data folder, then the path
// below HOME, and the executable's own folder when neither variable is set.
TEST_F(LocateTest, DefaultInstallDirFallsBackToTheExecutableFolder) {
  EXPECT_EQ(default_install_dir(), tmp / "data/Kelvaro");
  set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(default_install_dir(), tmp / "home/.local/share/Kelvaro");
  set("HOME", std::nullopt);
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(default_install_dir(), exe->parent_path());
}

TEST_F(LocateTest, ExeInsideDirComparesWholeComponents) {
  auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error();
  const fs::path folder = exe->parent_path();
  const std::string text = folder.string();
  // A link to the executable's folder has a quite different text, so the check through it passes
  // only if links are resolved before comparing.
  fs::create_symlink(folder, tmp / "link");

  EXPECT_TRUE(exe_inside_dir(folder));
  EXPECT_TRUE(exe_inside_dir(text + "/"));
  EXPECT_TRUE(exe_inside_dir(folder.parent_path()));
  EXPECT_TRUE(exe_inside_dir("/"));
  EXPECT_TRUE(exe_inside_dir(tmp / "link"));
  // If the executable lay in /a/bin, this would ask about /a/bi and the next line about
  // /a/bin-sibling. Comparing strings instead of path components would wrongly accept the first.
  EXPECT_FALSE(exe_inside_dir(text.substr(0, text.size() - 1)));  // a textual prefix only
  EXPECT_FALSE(exe_inside_dir(text + "-sibling"));
  // Containment runs one way: a folder below the executable's folder does not contain the
  // executable.
  EXPECT_FALSE(exe_inside_dir(folder / "below"));
  EXPECT_FALSE(exe_inside_dir(tmp.path()));
}

// The folders no mode may install into, repair or remove, resolved the way every mode resolves
// a folder: by a link to them too.
TEST_F(LocateTest, FoldersThatMayHoldNoInstallationAreRefusedByName) {
  // XDG_STATE_HOME is unset further down on purpose, so the state folder has to be derived from
  // HOME. That is what the home/.local/state row checks.
  SavedEnv saved({"XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"});
  set("XDG_CONFIG_HOME", (tmp / "config").string());
  set("XDG_CACHE_HOME", (tmp / "cache").string());
  ::unsetenv("XDG_STATE_HOME");
  set("XDG_RUNTIME_DIR", (tmp / "run").string());
  // The home folder has to exist for the link to resolve to it. Rows such as home/Apps/Kelvaro are
  // not created here, since resolving must also work for a folder yet to be made.
  fs::create_directories(tmp / "home");
  fs::create_symlink(tmp / "home", tmp / "home-link");
  const std::string home = "the home folder or a folder above it";
  // A path follows the trailing space, and it depends on the row: config/Kelvaro is reported as
  // itself, while its updater folder is reported through the config.json inside it.
  const std::string settings = "a folder holding Kelvaro's settings ";
  // The accepted rows mark the limits of the rule. The data folder is refused but data/Kelvaro in
  // it is fine, and home/.local is accepted although home/.local/state below it is refused.
  const struct {
    fs::path folder;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"/", "the root folder"},
      {tmp / "home", home},
      {tmp / "home-link", home},
      {tmp / "home/", home},
      {tmp.path(), home},
      {tmp / "config", "the XDG config folder"},
      {tmp / "data", "the XDG data folder"},
      {tmp / "cache", "the XDG cache folder"},
      {tmp / "home/.local/state", "the XDG state folder"},
      {tmp / "run", "the XDG runtime folder"},
      {tmp / "config/Kelvaro", settings + (tmp / "config/Kelvaro").string()},
      {tmp / "config/Kelvaro/updater",
       settings + (tmp / "config/Kelvaro/updater/config.json").string()},
      {tmp / "data/Kelvaro", ""},
      {tmp / "home/Apps/Kelvaro", ""},
      {tmp / "home/.local", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // Resolving comes first because refused_install_dir() is given the final path. For home-link
    // the expected message therefore starts with the path of home, not of the link.
    auto resolved = resolve_install_dir(c.folder);
    ASSERT_TRUE(resolved) << resolved.error();
    const auto refused = refused_install_dir(*resolved);
    if (c.reason.empty()) {
      EXPECT_EQ(refused, std::nullopt);
      continue;
    }
    EXPECT_EQ(refused,
              resolved->string() + " cannot hold a Kelvaro installation: it is " + c.reason);
  }

  // --target and config.json name the folder they refuse, even one holding the application.
  make_install(tmp / "home");
  Config config;
  config.install_dir = tmp / "home";
  const std::string text =
      (tmp / "home").string() + " cannot hold a Kelvaro installation: it is " + home;
  // The folder now holds the application and would otherwise be found, so this shows that the
  // refusal comes before the check for a binary and ends the search.
  EXPECT_EQ(find_install(config, std::nullopt), std::unexpected(text));
  EXPECT_EQ(find_install({}, tmp / "home-link"), std::unexpected(text));
}

// A folder named for a job is taken resolved, through its links, unless it is the source tree
// or a folder that may hold no installation; a folder inside the source tree is no source tree.
TEST_F(LocateTest, ANamedFolderIsTakenResolvedOrRefusedWithItsKind) {
  mark_source_tree(tmp / "dev");
  fs::create_directories(tmp / "apps/Kelvaro");
  fs::create_symlink(tmp / "apps", tmp / "apps-link");
  fs::create_symlink(tmp / "dev", tmp / "dev-link");
  fs::create_directories(tmp / "home");
  using Kind = FolderRefusal::Kind;
  const struct {
    fs::path named;
    std::optional<fs::path> taken;  // none: refused with `kind`
    // Read only in refused rows; where a folder is taken, the value has no effect.
    Kind kind;
  } cases[] = {
      {tmp / "apps/Kelvaro", tmp / "apps/Kelvaro", Kind::unfit},
      {tmp / "apps-link/Kelvaro", tmp / "apps/Kelvaro", Kind::unfit},
      {tmp / "apps/new/Kelvaro", tmp / "apps/new/Kelvaro", Kind::unfit},
      {tmp / "dev", std::nullopt, Kind::source_tree},
      {tmp / "dev-link/app", tmp / "dev/app", Kind::unfit},
      {tmp / "home", std::nullopt, Kind::unfit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named.string());
    const auto taken = install_dir_for_job(c.named);
    if (c.taken) {
      EXPECT_EQ(taken, *c.taken);
      continue;
    }
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, c.kind);
    // An unfit folder must carry the same words as refused_install_dir(), so the two cannot drift
    // apart. For a source tree only the kind is checked.
    if (c.kind == Kind::unfit) {
      EXPECT_EQ(taken.error().text, refused_install_dir(c.named));
    }
  }
}

// The folder never holds the application itself. It takes both a journal and a record that lists
// kelvaro to make it an installation, and the steps below add and remove one piece at a time.
TEST_F(LocateTest, AJournalMakesAnInstallationOnlyBesideARecordListingTheApplication) {
  const fs::path folder = tmp / "data/Kelvaro";
  write_file(folder / ".kelva-update/apply-journal", "{}\n");
  write_file(folder / "notes.txt", "the user's\n");
  EXPECT_FALSE(is_installation(folder));
  EXPECT_EQ(find_install({}, std::nullopt).error(),
            "Kelvaro install not found (config, registry, default paths); pass --target <dir>");

  Manifest manifest{1, 1, "1.0.1", "p", "linux-x64", "e", "c", {}};
  // The assertions inside return from the lambda alone, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. Each call replaces the previous record with
  // one that lists a single file.
  const auto record = [&](const std::string& path) {
    manifest.files = {FileEntry{
        .path = path, .size = 0, .blake3 = std::string(64, 'a'), .mode = 0755, .chunks = {}}};
    auto json = write_manifest_pretty(manifest);
    ASSERT_TRUE(json);
    write_file(folder / ".kelva-update/installed.json", *json);
  };
  // Journal and record are both present now, but the record does not list the application.
  ASSERT_NO_FATAL_FAILURE(record("other"));
  EXPECT_FALSE(is_installation(folder));
  // The binary in the backup place of an interrupted apply: still the installation.
  ASSERT_NO_FATAL_FAILURE(record("kelvaro"));
  EXPECT_TRUE(is_installation(folder));
  // A record alone makes none.
  fs::remove(folder / ".kelva-update/apply-journal");
  EXPECT_FALSE(is_installation(folder));
}

// A folder whose removal stopped after the application went is still one to remove, while its
// record or its emptied work area is there, and for the removal alone.
TEST_F(LocateTest, AStoppedRemovalLeavesAFolderToRemoveButNoInstallation) {
  const fs::path folder = tmp / "data/Kelvaro";
  write_file(folder / "notes.txt", "the user's\n");
  fs::create_directories(folder / ".kelva-update");
  // A file in the work area, even an empty one, means that it is not emptied. With no record
  // either, nothing marks the folder as a stopped removal until the lock is gone.
  write_file(folder / ".kelva-update/lock", "");
  EXPECT_FALSE(is_installation_to_remove(folder));
  fs::remove(folder / ".kelva-update/lock");
  EXPECT_TRUE(is_installation_to_remove(folder));

  Manifest manifest{1, 1, "1.0.1", "p", "linux-x64", "e", "c", {}};
  // The record lists a resource but not the application. That is enough for a removal, which goes
  // by the record being there, and not enough for is_installation().
  manifest.files = {FileEntry{
      .path = "res/a", .size = 0, .blake3 = std::string(64, 'a'), .mode = 0644, .chunks = {}}};
  auto json = write_manifest_pretty(manifest);
  ASSERT_TRUE(json);
  write_file(folder / ".kelva-update/installed.json", *json);
  EXPECT_TRUE(is_installation_to_remove(folder));
  EXPECT_FALSE(is_installation(folder));
  EXPECT_FALSE(find_install({}, std::nullopt));
  // Searches with the same empty config and no target as the call above, so the purpose alone
  // makes the difference between nothing found and this folder.
  auto found = find_installation({}, std::nullopt, Purpose::removal);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, folder);

  // Named through a link, the folder found is the link's target, and the named one the link.
  fs::create_directory_symlink(folder, tmp / "link");
  found = find_installation({}, tmp / "link", Purpose::removal);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, folder);
  EXPECT_EQ(found->named, tmp / "link");
}

// A relative folder is taken from the current folder once and named absolute from then on.
TEST_F(LocateTest, RelativeTargetIsAnsweredAbsolute) {
  make_install(tmp / "apps/Kelvaro");
  // The current folder belongs to the whole process, so it is put back before the checks. The
  // results must already be absolute by then, or they would name a different place.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp / "apps");
  auto found = find_install({}, fs::path("Kelvaro"));
  // The leading "./" and the trailing slash must both disappear for the result to equal the plain
  // path.
  auto resolved = resolve_install_dir("./Kelvaro/");
  fs::current_path(cwd);
  EXPECT_EQ(found, tmp / "apps/Kelvaro");
  EXPECT_EQ(resolved, tmp / "apps/Kelvaro");
}

}  // namespace
}  // namespace kelvaro::test
