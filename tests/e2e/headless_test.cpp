// The headless modes end to end: output lines, exit codes, the JSON record, config.json and
// the lock, against real signed releases on a local server.

#include <fmt/format.h>
#include <signal.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installed_record.h"
#include "tests/e2e/release_fixture.h"

namespace kelvaro::test {
namespace {

std::uint64_t fresh_download(const Manifest& manifest) {
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      if (seen.insert(chunk.hash).second) total += chunk.zsize;
    }
  }
  return total;
}

// Megabytes with one decimal, rounded half up in whole numbers.
std::string mb(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

class Headless : public ReleaseFixture {};

TEST_F(Headless, EveryResultLineWithItsExitCode) {
  make_bare_install();
  struct Step {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  auto expect = [&](const Step& s) {
    const auto r = box_.run(s.args);
    EXPECT_EQ(r.out, s.out) << fmt::format("{}", fmt::join(s.args, " ")) << "\n" << r.err;
    EXPECT_EQ(r.exit_code, s.code) << fmt::format("{}", fmt::join(s.args, " "));
  };

  // Nothing published: no feed at all.
  expect({dev({"--check"}, "beta"), "no releases in channel beta\n", 0});
  expect({dev({"--check", "--json"}, "beta"),
          "{\"installed\":null,\"latest\":true,\"build\":null,\"version\":null,"
          "\"critical\":false,\"download_estimate\":0}\n",
          0});
  expect({dev({"--apply"}, "beta"), "no releases\n", 0});

  // Build 1 on offer for a folder that holds only a binary of its own.
  make_source(1);
  const auto b1 = publish(1, "1.0.0");
  const auto estimate = fresh_download(b1.manifest);
  expect({dev({"--check"}),
          fmt::format("update available: build 1 (1.0.0), download ~{} MB\n", mb(estimate)), 10});
  expect({dev({"--check", "--json"}),
          fmt::format("{{\"installed\":null,\"latest\":false,\"build\":1,\"version\":\"1.0.0\","
                      "\"critical\":false,\"download_estimate\":{}}}\n",
                      estimate),
          10});
  expect({dev({"--apply"}), "updated to build 1 (1.0.0)\n", 0});
  EXPECT_EQ(read_file(install() / "resources/app.pak"), read_file(source() / "resources/app.pak"));
  EXPECT_TRUE(fs::exists(install() / "old.txt"));

  expect({dev({"--check"}), "up to date (build 1)\n", 0});
  expect({dev({"--check", "--json"}),
          "{\"installed\":1,\"latest\":true,\"build\":1,\"version\":\"1.0.0\","
          "\"critical\":false,\"download_estimate\":0}\n",
          0});
  expect({dev({"--apply"}), "already up to date\n", 0});
  expect({dev({"--apply", "--force"}), "updated to build 1 (1.0.0)\n", 0});

  // Verify prints nothing; a dry run reports problems with 12, a real run repairs them.
  expect({dev({"--verify"}), "", 0});
  write_file(install() / "locales/en.json", "tampered");
  write_file(install() / "stray.txt", "extra");
  expect({dev({"--verify", "--dry-run"}), "", 12});
  expect({dev({"--verify"}), "", 0});
  EXPECT_EQ(read_file(install() / "locales/en.json"), read_file(source() / "locales/en.json"));
  EXPECT_FALSE(fs::exists(install() / "stray.txt"));
  expect({dev({"--verify", "--dry-run"}), "", 0});
  expect({dev({"--verify", "--build", "1"}), "", 0});

  // A critical build 2 that changes the large file and swaps a small one.
  make_source(2);
  const auto b2 = publish(2, "1.1.0", true);
  const auto r = box_.run(dev({"--check", "--json"}));
  EXPECT_EQ(r.exit_code, 10);
  const std::string prefix =
      "{\"installed\":1,\"latest\":false,\"build\":2,\"version\":\"1.1.0\",\"critical\":true,"
      "\"download_estimate\":";
  ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
  const auto update_estimate = std::stoull(r.out.substr(prefix.size()));
  // Only what no local file supplies is downloaded.
  EXPECT_LT(update_estimate, fresh_download(b2.manifest));
  expect({dev({"--check"}),
          fmt::format("update available: build 2 (1.1.0), download ~{} MB [critical]\n",
                      mb(update_estimate)),
          10});
  const auto applied = box_.run(dev({"--apply"}));
  EXPECT_EQ(applied.out, "updated to build 2 (1.1.0)\n");
  EXPECT_TRUE(std::regex_search(applied.err, std::regex("plan: .* reuse-local [1-9]")))
      << applied.err;
  EXPECT_FALSE(fs::exists(install() / "old.txt"));
  EXPECT_TRUE(fs::exists(install() / "new.txt"));

  // A channel whose feed names no latest build.
  ASSERT_TRUE(publish_feed(tree(),
                           Feed{.schema = 1,
                                .channel = "beta",
                                .platform = "linux-x64",
                                .latest = std::nullopt,
                                .updater = {"0.2.0"},
                                .history = {}},
                           *key_)
                  .has_value());
  expect({dev({"--check"}, "beta"), "no releases in channel beta\n", 0});
  expect({dev({"--apply"}, "beta"), "no releases\n", 0});
}

TEST_F(Headless, BadOptionsFailWithTheirTexts) {
  make_bare_install();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--check"}, "--channel is required"},
      {{"--check", "--channel", "stable", "--pubkey", "00"},
       "--pubkey given without --base-url: pass both for a dev server, or neither for production"},
      {dev({"--apply", "--pid", "0x10"}), "--pid: invalid number '0x10'"},
      {dev({"--apply", "--pid", "4294967296"}), "--pid: invalid number '4294967296'"},
      {dev({"--apply", "--test-fail-after-chunks", "18446744073709551616"}),
       "--test-fail-after-chunks: invalid number '18446744073709551616'"},
      {dev({"--verify", "--build", "-1"}), "--build: invalid number '-1'"},
      {dev({"--verify", "--build", " 1"}), "--build: invalid number ' 1'"},
      {dev({"--verify"}), "no installed.json; pass --build <n> to verify against a manifest"},
      {dev({"--check", "--target", (box_.root() / "nowhere").string()}),
       fmt::format("--target {} is not a Kelvaro install (no kelvaro)",
                   (box_.root() / "nowhere").string())},
  };
  for (const auto& c : cases) {
    const auto r = box_.run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_TRUE(r.err.ends_with(fmt::format("fatal: {}\nerror: {}\n", c.error, c.error))) << r.err;
  }
}

TEST_F(Headless, ApplyWritesTheInstallFolderBackOnlyWhenItChanges) {
  make_source(1);
  publish(1, "1.0.0");
  const auto target = box_.root() / "elsewhere";
  write_file(target / "kelvaro", "x");

  // A configuration that names another folder is rewritten with the folder used.
  write_file(box_.config_json(), "{\"channel\": \"beta\", \"install_dir\": \"/old\", \"x\": 1}");
  ASSERT_EQ(box_.run(dev({"--apply", "--target", target.string()})).exit_code, 0);
  EXPECT_EQ(read_file(box_.config_json()),
            fmt::format("{{\n  \"schema\": 1,\n  \"channel\": \"beta\",\n  \"install_dir\": "
                        "\"{}\",\n  \"lang\": null,\n  \"skipped_build\": null\n}}\n",
                        target.string()));

  // One that already names it (written another way) is left alone.
  const std::string same = fmt::format("{{\"install_dir\": \"{}/\", \"x\": 2}}", target.string());
  write_file(box_.config_json(), same);
  ASSERT_EQ(box_.run(dev({"--apply", "--force", "--target", target.string()})).exit_code, 0);
  EXPECT_EQ(read_file(box_.config_json()), same);

  // --check never writes it.
  fs::remove(box_.config_json());
  ASSERT_EQ(box_.run(dev({"--check", "--target", target.string()})).exit_code, 0);
  EXPECT_FALSE(fs::exists(box_.config_json()));
}

TEST_F(Headless, UnwritableConfigIsOnlyAWarning) {
  make_source(1);
  publish(1, "1.0.0");
  make_bare_install();
  fs::create_directories(box_.config_json());  // a folder where the file should be
  const auto r = box_.run(dev({"--apply"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "updated to build 1 (1.0.0)\n");
  EXPECT_NE(r.err.find(" | WARN | could not persist install_dir: "), std::string::npos) << r.err;
}

TEST_F(Headless, SecondApplyIsRefusedWhileCheckStillRuns) {
  make_source(1);
  publish(1, "1.0.0");
  make_bare_install();
  // The first apply waits for a "running application" and holds the lock meanwhile.
  auto app = box_.start({"600"}, "/bin/sleep");
  auto first = box_.start(dev({"--apply", "--pid", std::to_string(app.pid())}));
  wait_until([&] {
    const auto log = read_file(box_.log_path());
    return log.find("mode=Apply") != std::string::npos || log.find("fatal:") != std::string::npos;
  });

  const auto second = box_.run(dev({"--apply"}));
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_TRUE(second.err.ends_with("error: another Kelvaro updater instance is already running\n"));
  const auto check = box_.run(dev({"--check"}));
  EXPECT_EQ(check.exit_code, 10) << check.err;
  EXPECT_TRUE(check.out.starts_with("update available: build 1 (1.0.0)")) << check.out;

  ::kill(app.pid(), SIGKILL);
  app.wait();
  const auto r = first.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "updated to build 1 (1.0.0)\n");
}

TEST_F(Headless, InstalledUpdaterReplacesItselfOnceThenApplies) {
  // The release carries this very updater; the feed announces a newer one, so the relaunched
  // copy (still 0.2.0) reports the publisher's error instead of looping.
  make_source(1);
  fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, source() / "kelvaro-updater");
  publish(1, "1.0.0", false, "0.3.0");
  make_bare_install();
  const auto installed_updater = install() / "kelvaro-updater";
  fs::copy_file(KELVARO_KELVARO_UPDATER_PATH, installed_updater);

  const auto r = box_.run(dev({"--apply"}), installed_updater.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "updated to build 1 (1.0.0)\n") << r.err;
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("self-updating updater: 0.2.0 -> 0.3.0"), 1u) << r.err;
  EXPECT_EQ(count("relaunched as new version with --self-updated; exiting old image"), 1u);
  EXPECT_EQ(count("updater in release (0.2.0) is older than feed.updater.version (0.3.0) — "
                  "publisher error; self-update suppressed by marker"),
            1u);
  EXPECT_EQ(read_file(install() / "resources/app.pak"), read_file(source() / "resources/app.pak"));
}

// The window and its Qt libraries live in a module that only a window flow loads: the
// executable needs no Qt library, and the dynamic loader maps none for a headless run.
TEST_F(Headless, OnlyAWindowFlowLoadsQt) {
  const auto needed = box_.run({"-d", KELVARO_KELVARO_UPDATER_PATH}, "/usr/bin/readelf");
  ASSERT_EQ(needed.exit_code, 0) << needed.err;
  EXPECT_NE(needed.out.find("(NEEDED)"), std::string::npos) << needed.out;
  EXPECT_EQ(needed.out.find("libQt6"), std::string::npos) << needed.out;

  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool loads_qt;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, false},
      {dev({"--check"}), 0, false},
      {dev({"--verify", "--dry-run"}), 0, false},
      // Without a display the window is never made, but its module with Qt is loaded first.
      {dev({"--uninstall"}), 1, true},
  };
  box_.env()["LD_DEBUG"] = "libs";
  for (const auto& c : cases) {
    const auto r = box_.run(c.args);
    const std::string run = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(r.exit_code, c.exit_code) << run << "\n" << r.err;
    // The loader's own report names every library it maps, ours and the system's alike.
    EXPECT_NE(r.err.find("library=libcurl.so"), std::string::npos) << run << "\n" << r.err;
    EXPECT_EQ(r.err.find("library=libQt6Core.so") != std::string::npos, c.loads_qt) << run << "\n"
                                                                                    << r.err;
  }
}

// Build 1 has `sub/a.txt`, `sub/deeper/b.txt` and `keep/c.txt`; build 2 has none of them.
// The update takes the folders those files leave empty, deepest first, also when it was killed
// at the first of them and the next run finishes it; the user's own empty folder stays, and so
// does a folder of build 1 that still holds a file of the user's.
TEST_F(Headless, AnUpdateTakesTheFoldersTheBuildNoLongerHas) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed at the first folder" : "in one run");
    fs::remove_all(install());
    make_bare_install();
    make_source(1);
    write_file(source() / "sub/a.txt", "a\n");
    write_file(source() / "sub/deeper/b.txt", "b\n");
    write_file(source() / "keep/c.txt", "c\n");
    publish(1, "1.0.0");
    ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
    fs::create_directories(install() / "mine/empty");
    write_file(install() / "keep/notes.txt", "the user's\n");
    make_source(2);
    publish(2, "1.1.0");
    if (killed) {
      const fs::path pause_file = box_.root() / "paused";
      fs::remove(pause_file);
      box_.env()["LD_PRELOAD"] = KELVARO_RENAME_KILL_SHIM_PATH;
      box_.env()["ASAN_OPTIONS"] = "verify_asan_link_order=0";
      box_.env()["KELVARO_PAUSE_AT_UNLINK_OF"] = "deeper";
      box_.env()["KELVARO_PAUSE_FILE"] = pause_file.string();
      auto child = box_.start(dev({"--apply"}));
      for (const char* name :
           {"LD_PRELOAD", "ASAN_OPTIONS", "KELVARO_PAUSE_AT_UNLINK_OF", "KELVARO_PAUSE_FILE"}) {
        box_.env().erase(name);
      }
      wait_until([&] { return fs::exists(pause_file); });
      ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
      EXPECT_EQ(child.wait().exit_code, 128 + SIGKILL);
      EXPECT_TRUE(fs::is_directory(install() / "sub/deeper"));
    }
    const auto r = box_.run(dev({"--apply"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_installed_in(install())->build, 2u);
    EXPECT_FALSE(fs::exists(install() / "sub"));
    EXPECT_TRUE(fs::is_directory(install() / "mine/empty"));
    EXPECT_EQ(read_file(install() / "keep/notes.txt"), "the user's\n");
    EXPECT_FALSE(fs::exists(install() / "keep/c.txt"));
    EXPECT_TRUE(fs::is_directory(install() / "locales"));
  }
}

// Planning reads every changed file on every core, each through the chunker's buffer of the
// largest chunk: twenty files larger than that buffer keep the planning threads of a machine
// with many cores reading at once. The check and the update (both plan), and the verify (which
// hashes on several cores too), each hold no more than on a small machine. The sanitizers' own
// memory comes on top: there only the results are checked.
TEST_F(Headless, ManyCoresReadingAtOnceStayWithinTheMemoryBound) {
#ifdef __SANITIZE_ADDRESS__
  constexpr long bound_kib = 1L << 40;
#else
  constexpr long bound_kib = 64 * 1024;
#endif
  std::mt19937_64 random(7);
  std::string bytes((std::size_t{17} << 18), '\0');  // 4.25 MiB
  for (char& byte : bytes) byte = static_cast<char>(random());
  const auto make_build = [&](int build) {
    make_source(build);
    for (int i = 0; i < 20; ++i) {
      write_file(source() / fmt::format("lib/part{:02}.so", i),
                 bytes + fmt::format("build {}", build));
    }
  };
  make_bare_install();
  make_build(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  make_build(2);
  publish(2, "1.1.0");
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } runs[] = {
      {{"--check"}, 10},
      {{"--apply"}, 0},
      {{"--verify", "--dry-run"}, 0},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(run.args, " ")));
    const auto r = box_.run_measured(dev(run.args));
    EXPECT_EQ(r.exit_code, run.exit_code) << r.err;
    EXPECT_GT(r.peak_rss_kib, 0);
    EXPECT_LT(r.peak_rss_kib, bound_kib);
  }
  EXPECT_EQ(read_installed_in(install())->build, 2u);
}

}  // namespace
}  // namespace kelvaro::test
