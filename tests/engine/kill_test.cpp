// An update killed with SIGKILL at any moment leaves a folder that recovery brings back to
// exactly one build, the old or the new one with its record, and that the next run brings to
// the new build. The child is this test binary itself, re-run with only KillChild.RunUpdate
// selected and its orders in the environment.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "engine/installed_record.h"
#include "engine/pipeline.h"
#include "engine/verify.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Child side: runs one update and kills itself at the point named by KELVARO_KILL_AT:
// "phase:N" when phase N is entered, "chunk:N" after N chunks downloaded, "rename:N" before the
// N-th rename of apply, "" never (the parent may kill it from outside).
TEST(KillChild, RunUpdate) {
  if (std::string(env("KELVARO_KILL_CHILD")) != "1") GTEST_SKIP() << "run by KillTest only";
  const std::string kill_at = env("KELVARO_KILL_AT");
  const auto colon = kill_at.find(':');
  const std::string kind = kill_at.substr(0, colon);
  const std::uint64_t n = colon == std::string::npos ? 0 : std::stoull(kill_at.substr(colon + 1));

  auto manifest = read_manifest_json(read_file(env("KELVARO_KILL_MANIFEST")));
  ASSERT_TRUE(manifest);
  const fs::path install = env("KELVARO_KILL_INSTALL");
  const HttpClient client = HttpClient::create({env("KELVARO_KILL_BASE_URL")});

  std::atomic<std::uint64_t> chunks{0};
  std::uint64_t renames = 0;
  TestObserver observer;
  observer.on_progress = [&](std::uint64_t, std::uint64_t) {
    if (kind == "chunk" && ++chunks == n) raise(SIGKILL);
  };
  observer.on_phase = [&](Phase p) {
    if (kind == "phase" && static_cast<std::uint64_t>(p) == n) raise(SIGKILL);
  };
  FileOps ops = system_file_ops();
  ops.rename_fault = [&](const fs::path&, const fs::path&) {
    if (kind == "rename" && ++renames == n) raise(SIGKILL);
    return OsStatus{};
  };
  auto result =
      run_update(*manifest, lock_folder(install), read_installed_in(install),
                 client, observer, std::nullopt, ops);
  ASSERT_TRUE(result) << result.error();
}

class KillTest : public ServedReleaseTest {
 protected:
  void SetUp() override {
    ServedReleaseTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    old_build_ = publish_build(service_, 1, old_files_, {{"kelvaro", 0755}});
    new_build_ = publish_build(service_, 2, new_files_, {{"kelvaro", 0755}});
    write_file(manifest_file_, *write_manifest_pretty(new_build_));
  }
  // Starts the child; kills it from outside after `delay` unless it is none.
  int run_child(const std::string& kill_at, std::optional<std::chrono::microseconds> delay) {
    // Everything the child needs is prepared before fork: the server's threads may hold locks.
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    vars.push_back("KELVARO_KILL_CHILD=1");
    vars.push_back("KELVARO_KILL_AT=" + kill_at);
    vars.push_back("KELVARO_KILL_MANIFEST=" + manifest_file_.string());
    vars.push_back("KELVARO_KILL_INSTALL=" + install_.string());
    vars.push_back("KELVARO_KILL_BASE_URL=" + server_->base_url());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = "kill_child", arg1 = "--gtest_filter=KillChild.RunUpdate";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    close(devnull);
    if (delay) {
      std::this_thread::sleep_for(*delay);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void expect_new_build_after_a_second_run(const std::string& label) {
    SCOPED_TRACE(label);
    ::testing::internal::CaptureStderr();
    auto recovered = lock_and_recover(install_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_FALSE(fs::exists(apply_journal_path(install_)));
    const Tree files = snapshot(install_);
    const auto record = read_installed_in(install_);
    EXPECT_TRUE((files == old_files_ && record == old_build_) ||
                (files == new_files_ && record == new_build_))
        << "not one build: " << files.size() << " files, record "
        << (record ? std::to_string(record->build) : "none");
    const HttpClient client = HttpClient::create({server_->base_url()});
    ::testing::internal::CaptureStderr();
    auto again =
        run_update(new_build_, lock_folder(install_),
                   read_installed_in(install_), client, quiet_observer());
    auto verified = verify_install(new_build_, InstallFolder::at(install_), /*dry_run=*/true,
                                   client, quiet_observer());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, ExitCode::Done);
    EXPECT_EQ(snapshot(install_), new_files_);
    EXPECT_EQ(read_installed_in(install_), new_build_);
    EXPECT_EQ(fs::status(install_ / "kelvaro").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
  }

  // Right after the kill, before any recovery: every path both builds hold is there, so the
  // application can start (and its splash check recover the folder).
  void expect_shared_paths_present(const std::string& label) {
    SCOPED_TRACE(label);
    for (const auto& [path, content] : old_files_) {
      if (new_files_.contains(path)) {
        EXPECT_TRUE(fs::exists(install_ / path)) << path;
      }
    }
  }

  void reset_to_old_build() {
    fs::remove_all(install_);
    install_tree(install_, old_files_, old_build_);
  }

  fs::path manifest_file_ = tmp_.path() / "manifest.json";
  const Bytes big_ = random_bytes(51, 6'000'000);
  const Tree old_files_{{"kelvaro", big_}, {"lib/old.so", "old"}, {"res/a", "a1"}, {"same", "s"}};
  const Tree new_files_{{"kelvaro", big_.substr(0, 3'000'000) + "patch" + big_.substr(3'000'000)},
                        {"lib/new.so", random_bytes(52, 900'000)},
                        {"res/a", "a2"},
                        {"same", "s"}};
  Manifest old_build_, new_build_;
};

TEST_F(KillTest, KilledAtEveryStepThenRunAgain) {
  // Apply of this update: Remove lib/old.so, Replace kelvaro, Replace res/a, Add lib/new.so.
  std::vector<std::string> points{"phase:0", "phase:1", "phase:2", "phase:3",
                                  "phase:4", "chunk:1", "chunk:2"};
  for (int n = 1; n <= 6; ++n) points.push_back(fmt::format("rename:{}", n));
  for (const auto& point : points) {
    reset_to_old_build();
    const int status = run_child(point, std::nullopt);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
    expect_shared_paths_present(point);
    expect_new_build_after_a_second_run(point);
  }
}

TEST_F(KillTest, KilledFromOutsideAtManyMomentsThenRunAgain) {
  for (int ms : {0, 2, 5, 10, 20, 30, 45, 60, 80, 110, 150, 200, 300}) {
    reset_to_old_build();
    run_child("", std::chrono::milliseconds(ms));
    expect_shared_paths_present(fmt::format("killed after {} ms", ms));
    expect_new_build_after_a_second_run(fmt::format("killed after {} ms", ms));
  }
}

}  // namespace
}  // namespace kelvaro::test
