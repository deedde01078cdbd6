#pragma once
// Runs the built kelvaro-updater as a child process with HOME and the XDG folders inside a
// fresh temporary folder, capturing its standard output, standard error and exit code.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
};

// A started child whose output is collected when it is waited for.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }

  RunResult wait() {
    RunResult result;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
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
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_;
  int out_fd_;
  int err_fd_;
};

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

  // Variables of the child; a value of none removes the variable.
  std::map<std::string, std::string>& env() { return env_; }

  Child start(const std::vector<std::string>& args,
              const std::string& program = KELVARO_KELVARO_UPDATER_PATH) const {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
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
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) std::abort();
    return Child(pid, out[0], err[0]);
  }

  RunResult run(const std::vector<std::string>& args,
                const std::string& program = KELVARO_KELVARO_UPDATER_PATH) const {
    return start(args, program).wait();
  }

 private:
  TempDir root_;
  std::map<std::string, std::string> env_;
};

// Polls (without a time limit of its own: ctest's limit ends a hung test) until the
// condition holds.
template <class F>
void wait_until(F condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kelvaro::test
