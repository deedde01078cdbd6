// Making the window where no display can be reached, and the start language of a fresh
// process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "base/unique_fd.h"

#include "tests/support/silent_x_server.h"
#include "tests/support/temp_dir.h"
#include "tests/window/window_fixture.h"
#include "window/display_check.h"

namespace kelvaro::test {
namespace {

using Env = std::map<std::string, std::string>;

// The returned function keeps a reference to env, so the map has to outlive it, and a later change
// to the map shows through. The Wayland test below relies on this order: it changes its map and
// then looks it up anew.
EnvLookup lookup(const Env& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DisplayCheck, NeedsADisplayOrAChosenPlatform) {
  // Each case gives the environment, whether Qt has the Wayland plugin, and the expected message,
  // with nullopt for a usable setup. The same WAYLAND_DISPLAY passes with the plugin and fails
  // without it.
  const struct {
    Env env;
    bool wayland_plugin;
    std::optional<std::string> missing;
  } cases[] = {
      {{}, true, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
       true,
       "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ":0"}}, false, std::nullopt},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}},
       false,
       "no display: DISPLAY is not set and Qt has no Wayland platform plugin for WAYLAND_DISPLAY"},
  };
  for (const auto& c : cases) {
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(missing_display(env, c.wayland_plugin), c.missing);
  }
}

TEST(DisplayCheck, PlatformsAreTriedInQtsOrder) {
  using List = std::vector<std::string>;
  // QT_QPA_PLATFORM wins over the display variables. Its value is split at semicolons and loses
  // the options after a colon: "wayland;xcb:opt=1;" gives wayland, then xcb, and the trailing
  // semicolon adds no entry. With no hint at all, xcb is tried alone.
  const struct {
    Env env;
    List order;
  } cases[] = {
      {{}, {"xcb"}},
      {{{"DISPLAY", ":0"}}, {"xcb"}},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland", "xcb"}},
      {{{"XDG_SESSION_TYPE", "wayland"}}, {"wayland", "xcb"}},
      {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, {"offscreen"}},
      {{{"QT_QPA_PLATFORM", "wayland;xcb:opt=1;"}}, {"wayland", "xcb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qt_platform_order(lookup(c.env)), c.order);
}

// Real connections: an X display no server listens on, and a Unix socket that accepts.
TEST(DisplayCheck, ServersThatDoNotAnswerAreFoundBeforeQtAborts) {
  // The local X server of display n has its socket at /tmp/.X11-unix/Xn, so the search steps up
  // from 4713 to a number with no such file.
  int n = 4713;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  // Appended, not prefixed: GCC 12 at -O3 warns falsely of an overlapping copy for ":" + s.
  std::string stale(1, ':');
  stale += std::to_string(n);
  EXPECT_EQ(x_server_refusal(stale), "cannot connect to the X server of DISPLAY " + stale +
                                         ": no X server accepts the connection there, or it "
                                         "refused this client");
  const Env x_only{{"DISPLAY", stale}};
  // The full check puts "no display: " before the reason that the X check alone gives.
  EXPECT_EQ(unreachable_display(lookup(x_only), false), "no display: " + *x_server_refusal(stale));
  const Env offscreen{{"DISPLAY", stale}, {"QT_QPA_PLATFORM", "offscreen"}};
  // The offscreen platform needs no server, so the same stale DISPLAY does no harm here.
  EXPECT_EQ(unreachable_display(lookup(offscreen), false), std::nullopt);

  const TempDir runtime;
  Env wayland{{"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", "wayland-7"}};
  // The runtime folder has no socket yet, so this is the refusal; the same call is expected to
  // succeed once the socket listens.
  EXPECT_NE(wayland_refusal(lookup(wayland)), std::nullopt);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (runtime.path() / "wayland-7").string();
  // sun_path is a fixed array. The strict comparison leaves room for the terminating zero, which
  // the copy of size + 1 bytes includes.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  // Nothing here calls accept: for a Unix socket, connect succeeds as soon as the connection is in
  // the listener's queue.
  EXPECT_EQ(wayland_refusal(lookup(wayland)), std::nullopt);
  // A Wayland compositor that answers is enough even with a stale DISPLAY beside it.
  wayland["DISPLAY"] = stale;
  EXPECT_EQ(unreachable_display(lookup(wayland), true), std::nullopt);
  // Without the plugin the listening compositor doesn't count, and the stale DISPLAY is all that
  // is left.
  EXPECT_NE(unreachable_display(lookup(wayland), false), std::nullopt);
  ::close(listening);
}

// An X server that takes the connection and never answers is unreachable once the limit is
// over, instead of holding the window's start forever.
TEST(DisplayCheck, ASilentXServerIsUnreachableAfterTheLimit) {
  // Has to live until the check has returned, since the check connects to it. The limit of 1 s
  // passed below keeps the test short and appears in the expected message.
  const SilentXServer silent;
  ASSERT_FALSE(silent.display().empty());
  EXPECT_EQ(x_server_refusal(silent.display(), std::chrono::seconds(1)),
            "cannot connect to the X server of DISPLAY " + silent.display() +
                ": the server did not answer within 1 s");
}

// A compositor whose socket's backlog is full leaves a new connection waiting: the check gives
// up at its limit. It runs in a child process, so a check that never returns fails the test
// instead of hanging it.
TEST(DisplayCheck, ACompositorWithAFullBacklogIsUnreachableAfterTheLimit) {
  const TempDir runtime;
  const std::string path = (runtime.path() / "wayland-3").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* name = reinterpret_cast<const sockaddr*>(&address);
  const UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listening.get(), name, sizeof address), 0);
  // Even a backlog of 0 lets some connections queue, so the loop below fills the queue instead of
  // relying on a number.
  ASSERT_EQ(::listen(listening.get(), 0), 0);
  std::vector<UniqueFd> waiting;
  for (;;) {
    // Non-blocking, because connect on a full Unix socket queue then fails at once with EAGAIN,
    // which is the sign to stop; a blocking one would hang here. Any other error fails the test.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), name, sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    waiting.push_back(std::move(fd));
  }

  int answer[2];
  ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
  UniqueFd read_end(answer[0]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child only runs the check and sends its answer through the pipe. It leaves with _exit, so
  // no destructors run and it never goes on into the rest of the tests.
  if (child == 0) {
    const Env env{{"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", "wayland-3"}};
    // A display taken as reachable gives an empty text. Nothing is then written, the parent reads
    // end of file, and the check for n > 0 fails.
    const std::string why = unreachable_display(lookup(env), true).value_or("");
    (void)!::write(answer[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  // 15 s is well above the 5 s limit named in the expected message, so a slow machine passes and a
  // hang is still caught. A child that dies without writing also wakes poll, as its end of the
  // pipe closes.
  pollfd ready{read_end.get(), POLLIN, 0};
  const int polled = ::poll(&ready, 1, 15'000);
  std::string why(256, '\0');
  // Reads only when poll reported something, since a read after a timeout could block for good.
  // The child is then killed and reaped whatever the outcome, before any assertion can leave the
  // test.
  const ssize_t n = polled == 1 ? ::read(read_end.get(), why.data(), why.size()) : -1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0) << "the check did not return within 15 s";
  // Cuts the 256-byte buffer to what was read; the zero bytes left in it would make the comparison
  // fail.
  why.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(why, "no display: cannot connect to the Wayland compositor " + path +
                     ": the compositor did not answer within 5 s");
}

// Runs this test program in its probe mode with the given environment changes.
std::pair<int, std::string> run_probe(const std::string& env_changes) {
  // The link is resolved here, in the test process. Inside the command, /proc/self/exe would name
  // the program that opens it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // env_changes goes in unquoted so that the shell splits it into separate arguments of env; the
  // program's path is quoted to stay in one piece.
  const std::string command = "env " + env_changes + " '" + self + "' --create-without-display";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose waits for the command and gives a wait status, not an exit code. As in the failure to
  // start above, -1 stands for no normal exit.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The probe reports the failure as exit code 2 with the reason on its standard output, so Qt did
// not abort the process.
TEST(DisplayCheck, CreateGivesAnErrorInsteadOfStopping) {
  const auto [code, out] = run_probe("-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

TEST(DisplayCheck, AFreshProcessStartsInTheLocaleLanguage) {
  // LANGUAGE, LC_ALL and LC_MESSAGES would take precedence over LANG, so they are removed to let
  // LANG alone decide.
  EXPECT_EQ(run_probe("-u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=ru_RU.UTF-8 "
                      "QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software"),
            std::make_pair(0, std::string("created: Kelvaro — обновление\n")));
  // Here LANGUAGE lists English first, and that beats the Russian LANG.
  EXPECT_EQ(run_probe("LANGUAGE=en:ru LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen"),
            std::make_pair(0, std::string("created: Kelvaro Updater\n")));
}

}  // namespace
}  // namespace kelvaro::test
