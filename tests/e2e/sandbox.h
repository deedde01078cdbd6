#pragma once
// Runs the built kelvaro-updater as a child process with HOME and the XDG folders inside a
// fresh temporary folder, capturing its standard output, standard error and exit code.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
  // The most memory the child (and what it waited for) held at once. Exec keeps the peak of the
  // image it replaces, so a child started by this process counts this process's own peak too;
  // Sandbox::run_measured gives the child's alone.
  long peak_rss_kib = 0;
};

// A started child whose output is collected when it is waited for: from pipes (read until
// every holder has closed them), from files (read once the child has exited), or not at all
// for a process adopted from a relaunch.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(pid_t pid, fs::path out_file, fs::path err_file)
      : pid_(pid), out_file_(std::move(out_file)), err_file_(std::move(err_file)) {}
  // A descendant that became this process's child when its parent exited (adopt_orphans).
  static Child adopt(pid_t pid) { return Child(pid, -1, -1); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        out_fd_(std::exchange(other.out_fd_, -1)),
        err_fd_(std::exchange(other.err_fd_, -1)),
        out_file_(std::move(other.out_file_)),
        err_file_(std::move(other.err_file_)) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  // Where standard error goes, for a child started with output files.
  const fs::path& err_file() const { return err_file_; }

  RunResult wait() {
    RunResult result;
    drain_pipes(result);
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    result.peak_rss_kib = usage.ru_maxrss;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!out_file_.empty()) {
      result.out = read_file(out_file_);
      result.err = read_file(err_file_);
    }
    return result;
  }

 private:
  void drain_pipes(RunResult& result) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (out_fd_ >= 0) + (err_fd_ >= 0);
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    out_fd_ = err_fd_ = -1;
  }

  pid_t pid_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  fs::path out_file_;
  fs::path err_file_;
};

// Makes this process the parent of every orphaned descendant, such as the updater a first
// process relaunched before it exited, so a test can wait for it (Child::adopt) and read its
// exit code.
inline void adopt_orphans() {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// A private HOME with its XDG folders in a temporary folder, removed at the end.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(home());
    fs::create_directories(root() / "tmp");
    env_ = {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"TMPDIR", (root() / "tmp").string()},
            {"PATH", "/usr/bin:/bin"}};
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_.path(); }
  fs::path home() const { return root_ / "home"; }
  fs::path config_home() const { return root_ / "home/.config"; }
  fs::path data_home() const { return root_ / "home/.local/share"; }
  fs::path updater_dir() const { return config_home() / "Kelvaro/updater"; }
  fs::path log_path() const { return updater_dir() / "logs/updater.log"; }
  fs::path config_json() const { return updater_dir() / "config.json"; }
  // The updater's instance lock as its runs in this sandbox take it: the socket name of its
  // config folder, and, with no runtime folder set, the lock file in the updater's folder.
  std::string instance_lock_name() const {
    return kelvaro::instance_lock_name((config_home() / "Kelvaro").string());
  }
  fs::path instance_lock_dir() const {
    return *kelvaro::instance_lock_dir(std::nullopt, updater_dir());
  }
  // That lock, taken by this process, or none when something holds it.
  std::optional<InstanceLock> hold_instance_lock() const {
    return try_instance_lock_named(instance_lock_name(), instance_lock_dir());
  }

  // Variables of the child; a value of none removes the variable.
  std::map<std::string, std::string>& env() { return env_; }

  Child start(const std::vector<std::string>& args,
              const std::string& program = KELVARO_KELVARO_UPDATER_PATH) const {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = spawn(args, program, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    return Child(pid, out[0], err[0]);
  }

  // As start, with standard output and error going to files of the sandbox: a process that
  // relaunches itself passes them on, and waiting for it must not wait for the relaunched one.
  Child start_with_output_files(const std::vector<std::string>& args,
                                const std::string& program = KELVARO_KELVARO_UPDATER_PATH) const {
    const std::string name = "output-" + std::to_string(++output_files_);
    const fs::path out_file = root() / (name + ".out"), err_file = root() / (name + ".err");
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) std::abort();
    const pid_t pid = spawn(args, program, out, err);
    ::close(out);
    ::close(err);
    return Child(pid, out_file, err_file);
  }

  RunResult run(const std::vector<std::string>& args,
                const std::string& program = KELVARO_KELVARO_UPDATER_PATH) const {
    return start(args, program).wait();
  }

  // As run, with the updater's own peak in `peak_rss_kib` (0 when it could not be read): it is
  // started by GNU time, a small process, which writes that peak to a file.
  RunResult run_measured(const std::vector<std::string>& args) const {
    const fs::path peak_file = root() / ("peak-" + std::to_string(++output_files_));
    std::vector<std::string> timed{"--quiet", "--format=%M", "--output=" + peak_file.string(),
                                   KELVARO_KELVARO_UPDATER_PATH};
    timed.insert(timed.end(), args.begin(), args.end());
    RunResult result = run(timed, "/usr/bin/time");
    result.peak_rss_kib = std::strtol(read_file(peak_file).c_str(), nullptr, 10);
    return result;
  }

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::string& program, int out,
              int err) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env_) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) std::abort();
    return pid;
  }

  TempDir root_;
  std::map<std::string, std::string> env_;
  mutable int output_files_ = 0;
};

// Polls (without a time limit of its own: ctest's limit ends a hung test) until the
// condition holds.
template <class F>
void wait_until(F condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kelvaro::test
