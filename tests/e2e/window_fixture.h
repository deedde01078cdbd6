#pragma once
// The built updater as a user meets it: its window on the X server the test runs under (CTest
// starts each test case with its own Xvfb of 1280 x 800), clicked with xdotool, photographed
// into build/artifacts/window/, with HOME and the XDG folders in the sandbox and releases of
// the release builder on the test server.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QImage>
#include <QRgb>
#include <QString>

#include "base/file_io.h"
#include "tests/e2e/release_fixture.h"

namespace kelvaro::test {

class WindowSession : public ReleaseFixture {
 protected:
  void SetUp() override {
    const char* display = ::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server (label x11)";
    ReleaseFixture::SetUp();
    box_.env()["DISPLAY"] = display;
    if (const char* auth = ::getenv("XAUTHORITY")) box_.env()["XAUTHORITY"] = auth;
    // Xvfb has no GPU: Qt Quick's software renderer draws what the screenshots can read.
    box_.env()["QT_QUICK_BACKEND"] = "software";
    fs::create_directories(artifacts());
  }

  static fs::path artifacts() { return fs::path(KELVARO_SOURCE_DIR) / "build/artifacts/window"; }

  // Runs one of the X tools with the sandbox's environment.
  RunResult tool(const std::string& program, const std::vector<std::string>& args) const {
    return box_.run(args, program);
  }

  // The updater's visible window, waited for up to `limit`; empty when none appeared. The
  // limit is generous: a sanitizer build beside the whole test suite can take half a minute to
  // show its first frame.
  std::string find_window(std::chrono::seconds limit = std::chrono::seconds(120)) {
    return find_window_of(nullptr, limit);
  }

  // The same for the window of `child`, the updater that shows it: when the child ends before
  // its window shows, the failure says at once how it ended and what it wrote to standard error.
  std::string find_window(Child& child, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return find_window_of(&child, limit);
  }

  // This process's children as "pid comm state" with what each of their threads waits in, so
  // that a start that hangs shows where, and how an ended one ended.
  static std::string children_state() {
    const auto text_of = [](const fs::path& path) { return read_whole_file(path).value_or(""); };
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const auto name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      // The command name stands in parentheses and may hold spaces; the fields after it are
      // state and parent.
      const auto stat = text_of(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long parent = 0;
      rest >> state >> parent;
      if (parent != ::getpid()) continue;
      const auto open = stat.find('(');
      out += fmt::format("{} {} {}:", name, stat.substr(open + 1, close - open - 1), state);
      for (const auto& task : fs::directory_iterator(entry.path() / "task", ec))
        out += " " + text_of(task.path() / "wchan");
      // An ended child is looked at without reaping it: its Child still waits for it.
      siginfo_t info{};
      if (state == "Z" && ::waitid(P_PID, static_cast<id_t>(std::stol(name)), &info,
                                   WEXITED | WNOHANG | WNOWAIT) == 0) {
        out += info.si_code == CLD_EXITED ? fmt::format(" (exit code {})", info.si_status)
                                          : fmt::format(" (signal {})", info.si_status);
      }
      out += "\n";
    }
    return out;
  }

  // Waits until no window of the updater is visible; false after `limit`.
  bool wait_window_gone(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto found =
          tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "kelvaro-updater"});
      if (found.exit_code != 0 || found.out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A left click at (x, y) of the window, in its logical pixels.
  void click(int x, int y) {
    ASSERT_FALSE(window_.empty());
    const auto r = tool("/usr/bin/xdotool", {"mousemove", "--sync", "--window", window_,
                                             std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Two left clicks at (x, y), `apart` milliseconds apart: a quick double click.
  void double_click(int x, int y, int apart) {
    ASSERT_FALSE(window_.empty());
    const auto r =
        tool("/usr/bin/xdotool",
             {"mousemove", "--sync", "--window", window_, std::to_string(x), std::to_string(y),
              "click", "--repeat", "2", "--delay", std::to_string(apart), "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The window's picture as build/artifacts/window/<name>.png.
  void screenshot(const std::string& name) {
    ASSERT_FALSE(window_.empty());
    const fs::path file = artifacts() / (name + ".png");
    const auto r = tool(KELVARO_X11_SCREENSHOT_PATH, {file.string(), window_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

  // The colour (0xRRGGBB) of the window's pixel at (x, y) of its logical pixels, as the X
  // server shows it now; empty when no picture could be taken.
  std::optional<QRgb> pixel(int x, int y) {
    if (window_.empty()) return std::nullopt;
    const fs::path file = box_.root() / "probe.png";
    if (tool(KELVARO_X11_SCREENSHOT_PATH, {file.string(), window_}).exit_code != 0) return {};
    const QImage image(QString::fromStdString(file.string()));
    if (!image.valid(x, y)) return std::nullopt;
    return image.pixel(x, y) & 0xffffff;
  }

  // Waits until the window's pixel at (x, y) has one of the colours (each channel within 2, as
  // blends round), as a page shows a control there once it is drawn and takes input; false
  // after `limit`, with the colour it showed last.
  bool wait_colour(int x, int y, std::initializer_list<QRgb> colours,
                   std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto near = [](QRgb a, QRgb b) {
      return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
             std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<QRgb> shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = pixel(x, y);
      for (const QRgb colour : colours) {
        if (shown && near(*shown, colour)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << fmt::format("the window shows #{:06x} at ({}, {}) after {} s",
                                 shown.value_or(0), x, y, limit.count());
    return false;
  }

  // The process that owns the window found last, as the window tells the window manager.
  pid_t window_pid() {
    const auto r = tool("/usr/bin/xdotool", {"getwindowpid", window_});
    return r.exit_code == 0 ? static_cast<pid_t>(std::stol(r.out)) : -1;
  }

  // "+X+Y" of the window's outer frame, as xwininfo reports it.
  std::string window_position() {
    const auto r = tool("/usr/bin/xwininfo", {"-id", window_});
    const auto at = r.out.find("-geometry ");
    if (at == std::string::npos) return {};
    const std::string geometry = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
    return geometry.substr(geometry.find('+'));
  }

  std::string log_text() const { return read_file(box_.log_path()); }

  // Waits until the log holds the text; false after `limit`.
  bool wait_log(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait_file(box_.log_path(), text, limit);
  }

  // Waits until the file holds the text; false after `limit`.
  bool wait_file(const fs::path& file, const std::string& text,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string window_;

 private:
  std::string find_window_of(Child* child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto found =
          tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "kelvaro-updater"});
      if (found.exit_code == 0 && !found.out.empty()) {
        window_ = found.out.substr(0, found.out.find('\n'));
        return window_;
      }
      // Looked at without reaping it, so that the wait below still collects its output.
      siginfo_t info{};
      if (child != nullptr &&
          ::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
              0 &&
          info.si_pid == child->pid()) {
        const auto ended = child->wait();
        ADD_FAILURE() << "the updater ended with exit code " << ended.exit_code
                      << " before its window showed; standard error:\n"
                      << ended.err << "log:\n"
                      << log_text();
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // What a rare timeout under a loaded machine needs to be told apart: no window at all, one
    // that was never shown, or an updater that stopped early.
    const auto any = tool("/usr/bin/xdotool", {"search", "--class", "kelvaro-updater"});
    ADD_FAILURE() << "no visible window of the updater after " << limit.count()
                  << " s; windows of its class, shown or not: [" << any.out << "]; processes:\n"
                  << children_state() << "log:\n"
                  << log_text();
    return {};
  }
};

// A session whose window publishes its tree on the test's own session and accessibility bus
// (label x11), without waiting for a reader to say one runs.
class AccessibleWindowSession : public WindowSession {
 protected:
  void SetUp() override {
    const char* bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "needs a session bus (label x11)";
    WindowSession::SetUp();
    if (IsSkipped()) return;
    box_.env()["DBUS_SESSION_BUS_ADDRESS"] = bus;
    box_.env()["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  }
};

}  // namespace kelvaro::test
