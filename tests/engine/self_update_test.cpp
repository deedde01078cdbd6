/*
 * Exercises the decision to self-update, the replacement of a running executable and the start of
 * its successor. The first tests call the functions inside the test program, which plays the
 * updater. The rest are built only when both helper macros are defined, and run helper binaries as
 * real processes. Instructions reach a helper through KELVARO_HELPER_ environment variables, and
 * its outcome comes back as a report file named "old" or "new", after the binary that ran. The
 * exit code covers just the process that was started, so a successor's report has to be waited
 * for.
 */
#include "engine/self_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "engine/http.h"
#include "engine/locate.h"
#include "engine/relaunch_args.h"
#include "engine/replace_exe.h"
#include "engine/spawn.h"
#include "engine/work_area.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(SelfUpdateWantedTest, MarkerFolderAndVersionDecide) {
  // The running executable is the test program, so its own folder stands in for an install folder
  // that holds the running updater.
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  const fs::path inside = exe->parent_path();
  TempDir outside;
  EXPECT_TRUE(self_update_wanted("0.3.0", InstallFolder::at(inside), Strings{"--apply"}));
  // The marker outweighs a newer feed version. Without that, a relaunched updater could replace
  // and start itself again and again.
  EXPECT_FALSE(
      self_update_wanted("0.3.0", InstallFolder::at(inside), Strings{"--apply", "--self-updated"}));
  // A newer version alone is not enough: the running executable must lie in the install folder.
  EXPECT_FALSE(self_update_wanted("0.3.0", InstallFolder::at(outside.path()), Strings{"--apply"}));
  // The updater's own version is 0.2.0 here, and an equal version is not newer.
  EXPECT_FALSE(self_update_wanted("0.2.0", InstallFolder::at(inside), Strings{}));
  // Two components do not make a valid version, and the answer is then no rather than an error.
  EXPECT_FALSE(self_update_wanted("0.3", InstallFolder::at(inside), Strings{}));
  EXPECT_TRUE(is_updater_binary_name("kelvaro-updater"));
  // The whole name has to match, so neither a path ending in it nor a name with a suffix counts.
  EXPECT_FALSE(is_updater_binary_name("bin/kelvaro-updater"));
  EXPECT_FALSE(is_updater_binary_name("kelvaro-updater.new"));
}

// The base fixture puts TMPDIR back when the test ends, so the values set here do not reach later
// tests.
class SelfTempNameTest : public EnvFixture {};

TEST_F(SelfTempNameTest, UsesTmpdirThenSlashTmp) {
  // The process id is part of the name, which keeps two updaters running at once from sharing a
  // file.
  const std::string leaf = "kelvaro-updater-self-" + std::to_string(::getpid());
  set("TMPDIR", "/var/scratch");
  EXPECT_EQ(self_temp_name(), fs::path("/var/scratch") / leaf);
  set("TMPDIR", std::nullopt);
  EXPECT_EQ(self_temp_name(), fs::path("/tmp") / leaf);
}

// The log lines of self_update_and_relaunch when it has nothing to do, captured from stderr.
TEST(SelfUpdateAndRelaunchTest, GoesOnWhenNotWantedOrWithoutTheUpdaterBinary) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  const fs::path own_folder = exe->parent_path();
  TempDir outside;
  // No server is started for this address, because the cases are expected to finish before any
  // download.
  const auto client = HttpClient::create({"http://127.0.0.1:9"});
  // The manifest lists the application alone, so the last case wants an update and finds no
  // updater entry to take it from.
  FileEntry app_only;
  app_only.path = "kelvaro";
  const std::vector<FileEntry> files = {app_only};
  struct Case {
    const char* name;
    const char* feed;
    fs::path install;
    Strings args;
    std::string log;  // the one line expected after " | WARN | ", or empty for silence
  };
  // The feed versions are measured against the own version 0.2.0. With the marker present only a
  // newer feed is worth a warning: 0.3.0 gives one, while the equal 0.2.0 and the malformed 0.3
  // stay silent.
  const Case cases[] = {
      {"marker with newer feed",
       "0.3.0",
       own_folder,
       {"--apply", "--self-updated"},
       "updater in release (0.2.0) is older than feed.updater.version (0.3.0) — publisher error; "
       "self-update suppressed by marker"},
      {"marker with equal feed", "0.2.0", own_folder, {"--self-updated"}, ""},
      {"marker with malformed feed", "0.3", own_folder, {"--self-updated"}, ""},
      {"outside the install folder", "0.3.0", outside.path(), {"--apply"}, ""},
      {"not newer", "0.1.9", own_folder, {}, ""},
      {"manifest without the updater",
       "0.3.0",
       own_folder,
       {},
       "self-update wanted (feed updater 0.3.0 > own 0.2.0) but manifest has no kelvaro-updater; "
       "continuing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // The folder lives only inside the lambda. It is destroyed before the capture is read and
    // before the next case locks the same folder.
    const Status status = [&] {
      InstallFolder folder = InstallFolder::at(c.install);
      EXPECT_TRUE(folder.lock().has_value());
      return self_update_and_relaunch(c.feed, files, folder, client, c.args, std::nullopt);
    }();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status) << status.error();
    if (c.log.empty()) {
      EXPECT_EQ(log, "");
    } else {
      // The text before the level is not compared. The newline count then makes sure that this is
      // the one line written.
      EXPECT_TRUE(log.ends_with(" | WARN | " + c.log + "\n")) << log;
      EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    }
  }
}

#if defined(KELVARO_SELF_UPDATE_HELPER_OLD) && defined(KELVARO_SELF_UPDATE_HELPER_NEW)

// What a helper process reported.
struct Report {
  std::string result;
  Strings args;
  std::vector<int> fds;
};

// Reads one "key=value" per line and skips lines with other keys. Arguments and descriptors keep
// their order, while a repeated result would replace the earlier one. For example "arg=--lang=ru"
// yields "--lang=ru", since only the key is cut off.
Report parse_report(const std::string& text) {
  Report report;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("result=")) report.result = line.substr(7);
    if (line.starts_with("arg=")) report.args.push_back(line.substr(4));
    if (line.starts_with("fd=")) report.fds.push_back(std::stoi(line.substr(3)));
  }
  return report;
}

// Runs the program to its end with extra environment variables, its stdout and stderr
// appended to `output`; gives its exit code.
int run_process(const fs::path& program, const Strings& args,
                const std::map<std::string, std::string>& extra_env, const fs::path& output) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited variable that is about to be overridden is left out, so the child does not see
    // two entries for one name. The name ends at the first "=", because the value may contain more
    // of them.
    if (!extra_env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);
  // The pointers refer to the strings in env_text, which must not grow from here on: a
  // reallocation could leave them dangling. The null pointer marks the end of the list.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::vector<char*> argv = {program_text.data()};
  // argv needs writable character pointers, which the const arguments cannot give, so a copy is
  // made that lives until the spawn.
  Strings args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdout must be opened before it is duplicated onto stderr. Appending lets the first process
  // and a successor that inherits the streams write to one file without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report it through errno.
  const int rc =
      posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int wstatus = 0;
  // A signal may interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal gives -1, as a failed start does. A real exit status lies between 0 and 255,
  // so the two cannot be confused.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A relaunched or delegated process runs on by itself; its report appears when it is done.
std::optional<Report> wait_for_report(const fs::path& path) {
  // The steady clock keeps the limit of 60 seconds independent of changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The report is read as soon as its name exists, so a helper has to make it appear with its full
  // content.
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return parse_report(read_file(path));
}

// Installs `binary` as `path`, executable.
void copy_binary(const fs::path& binary, const fs::path& path, fs::perms perms) {
  // The mode is set after the copy, so it does not depend on the mode the built helper happens to
  // have.
  fs::create_directories(path.parent_path());
  fs::copy_file(binary, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, perms);
}

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// The descriptors a successor may have open. One that leaked through the relaunch would show up as
// an extra number.
const std::vector<int> kStandardStreams = {0, 1, 2};

class HelperTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::string mode) {
    return {{"KELVARO_HELPER_MODE", std::move(mode)},
            {"KELVARO_HELPER_REPORT_DIR", reports.string()}};
  }

  // Declared before the paths built from it, since members are initialised in the order of their
  // declaration.
  TempDir tmp;
  fs::path reports = tmp / "reports";
  fs::path output = tmp / "output.log";
  void SetUp() override { fs::create_directories(reports); }
};

TEST_F(HelperTest, ReplacedExecutableRunsAsTheNewFile) {
  const fs::path app = tmp / "app/kelvaro-updater";
  const fs::path fresh = tmp / "fresh";
  copy_binary(KELVARO_SELF_UPDATE_HELPER_OLD, app, fs::perms::owner_all);
  // This mode is 0750 and the old file has 0700, so the comparison below can tell whose permission
  // bits survived.
  copy_binary(KELVARO_SELF_UPDATE_HELPER_NEW, fresh,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto vars = env("replace");
  vars["KELVARO_HELPER_NEW_FILE"] = fresh.string();

  ASSERT_EQ(run_process(app, {}, vars, output), 0) << read_file(output);
  EXPECT_EQ(parse_report(read_file(reports / "old")).result, "replaced");
  // Nothing is left beside it, and it carries the new file's permission bits.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "app"), fs::directory_iterator()), 1);
  EXPECT_EQ(mode_of(app), mode_of(fresh));

  // The same path is run a second time. That the report now arrives as "new" shows that the
  // content was replaced, not just the mode.
  ASSERT_EQ(run_process(app, {"--x"}, env("report"), output), 0) << read_file(output);
  EXPECT_EQ(parse_report(read_file(reports / "new")).args, Strings{"--x"});
}

// The new binary's chunks in the work area's store and its manifest entry, after a decoy
// entry whose path only ends in the updater's name.
std::string stage_new_updater(const fs::path& install) {
  const std::string bytes = read_file(KELVARO_SELF_UPDATE_HELPER_NEW);
  const ChunkStore store{chunk_store_path(install)};
  // 493 is octal 0755 written in decimal. The decoy has no chunk lines, so choosing it would not
  // give the new binary.
  std::string files = fmt::format("file bin/kelvaro-updater {} 0 493\n", std::string(64, '0'));
  files += fmt::format("file kelvaro-updater {} {} 493\n", blake3_hex(bytes), bytes.size());
  // Pieces are 1 MiB long and the last may be shorter. A binary of 2.5 MiB gives offsets 0,
  // 1048576 and 2097152, with 524288 bytes in the last piece.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
    const std::string_view piece = std::string_view(bytes).substr(offset, kPiece);
    // The bound is the largest size the compressed piece can have. The buffer is cut to the real
    // size afterwards, so that no padding is stored.
    std::vector<std::uint8_t> packed(ZSTD_compressBound(piece.size()));
    const std::size_t packed_size =
        ZSTD_compress(packed.data(), packed.size(), piece.data(), piece.size(), 1);
    EXPECT_FALSE(ZSTD_isError(packed_size));
    packed.resize(packed_size);
    // The hash names the uncompressed piece, although the packed bytes are what is stored. The
    // chunk line therefore carries both sizes, the raw one first.
    const std::string hash = blake3_hex(piece);
    EXPECT_TRUE(chunk_put(store, hash, packed));
    files += fmt::format("chunk {} {} {} {}\n", hash, offset, piece.size(), packed.size());
  }
  return files;
}

TEST_F(HelperTest, SelfUpdateReplacesRelaunchesAndTheSuccessorSuppressesItself) {
  struct Case {
    const char* name;
    Strings args;
    std::string resume;
    Strings want_args;
  };
  const Case cases[] = {
      {"headless apply",
       {"--apply", "--splash-check", "--target", "x"},
       "",
       {"--apply", "--splash-check", "--target", "x", "--self-updated"}},
      {"accepted window update",
       {"--splash-check", "--parent-pid", "7", "--splash-check"},
       "beta",
       {"--parent-pid", "7", "--resume-accepted", "beta", "--self-updated"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an install folder of its own. The names contain spaces, so such paths are
    // covered as well.
    const fs::path install = tmp / c.name;
    const fs::path updater = install / "kelvaro-updater";
    copy_binary(KELVARO_SELF_UPDATE_HELPER_OLD, updater, fs::perms::owner_all);
    auto vars = env("self-update");
    vars["KELVARO_HELPER_FILES"] = stage_new_updater(install);
    vars["KELVARO_HELPER_FEED_VERSION"] = "0.3.0";
    vars["KELVARO_HELPER_INSTALL_DIR"] = install.string();
    vars["KELVARO_HELPER_RESUME"] = c.resume;
    // Output is appended, and waiting ends at once if a report exists. Leftovers of the previous
    // case would therefore pass for results of this one.
    fs::remove(output);
    fs::remove(reports / "new");

    ASSERT_EQ(run_process(updater, c.args, vars, output), 0) << read_file(output);
    // The old process exits from within the self-update once the successor has started, so the
    // helper never gets to write its own report.
    EXPECT_FALSE(fs::exists(reports / "old")) << read_file(reports / "old");
    const auto successor = wait_for_report(reports / "new");
    ASSERT_TRUE(successor) << read_file(output);
    // The successor still calls itself 0.2.0 while the feed offers 0.3.0. Only the marker it was
    // given keeps it from updating once more.
    EXPECT_EQ(successor->result, "go on");
    EXPECT_EQ(successor->args, c.want_args);
    EXPECT_EQ(successor->fds, kStandardStreams);

    const std::string log = read_file(output);
    // The successor inherits the streams, so lines of both processes are in this one file. Each is
    // looked up on its own, and their order is not checked.
    for (const char* line :
         {" | INFO | self-updating updater: 0.2.0 -> 0.3.0\n",
          " | INFO | relaunched as new version with --self-updated; exiting old image\n",
          " | WARN | updater in release (0.2.0) is older than feed.updater.version (0.3.0) — "
          "publisher error; self-update suppressed by marker\n"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    // The mode comes from the manifest entry, not from the replaced file, which had 0700.
    EXPECT_EQ(mode_of(updater), fs::perms(0755));
    EXPECT_FALSE(fs::exists(staged_updater_path(install)));
  }
}

TEST_F(HelperTest, HandOverStartsTheInstalledUpdaterWithTheMarkers) {
  const fs::path installed = tmp / "install/kelvaro-updater";
  copy_binary(KELVARO_SELF_UPDATE_HELPER_NEW, installed, fs::perms::owner_all);
  auto vars = env("delegate");

  vars["KELVARO_HELPER_TARGET"] = installed.string();
  // One marker is given already, so just the other one may be added, and --delegated must not
  // appear twice.
  ASSERT_EQ(
      run_process(KELVARO_SELF_UPDATE_HELPER_OLD, {"--uninstall", "--delegated"}, vars, output), 0)
      << read_file(output);
  EXPECT_EQ(parse_report(read_file(reports / "old")).result, "delegated");
  const auto successor = wait_for_report(reports / "new");
  ASSERT_TRUE(successor);
  EXPECT_EQ(successor->args, (Strings{"--uninstall", "--delegated", "--self-updated"}));
  EXPECT_EQ(successor->fds, kStandardStreams);

  const fs::path missing = tmp / "missing/kelvaro-updater";
  // A successor that cannot be started is an error for the caller, which is still running and can
  // report it. This report takes the place of the "old" one read above.
  vars["KELVARO_HELPER_TARGET"] = missing.string();
  EXPECT_EQ(run_process(KELVARO_SELF_UPDATE_HELPER_OLD, {}, vars, output), 1);
  EXPECT_EQ(parse_report(read_file(reports / "old")).result,
            "error: spawn successor updater " + missing.string() + ": " + os_error_text(ENOENT));
}

#endif

}  // namespace
}  // namespace kelvaro::test
