/*
 * Finds out, before Qt opens a window, whether a display can be reached, and puts the reason into
 * words when it cannot. missing_display only reads environment variables, while
 * unreachable_display walks the platforms from qt_platform_order and makes a trial connection to
 * each server it can probe. An empty result means there is no objection, and a string is the
 * message. The probes share no state and are bounded by a time limit; broken_display_connection
 * instead asks about the connection the running application already holds.
 */
#include "window/display_check.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>

#include "base/unique_fd.h"

namespace kelvaro {
namespace {

// libxcb's connection error codes in words.
std::string xcb_error_text(int error) {
  switch (error) {
    case XCB_CONN_ERROR:
      return "no X server accepts the connection there, or it refused this client";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was longer than the server takes";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name cannot be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the server has no such screen";
    default:
      return "error " + std::to_string(error);
  }
}

// A variable that is set to an empty string counts as unset, so callers may dereference env(name)
// once this has returned true.
bool is_set(const EnvLookup& env, const char* name) {
  auto value = env(name);
  return value && !value->empty();
}

}  // namespace

std::optional<std::string> missing_display(const EnvLookup& env, bool has_wayland_plugin) {
  // QT_QPA_PLATFORM settles the question whatever it names, since an offscreen platform needs
  // neither display variable.
  if (is_set(env, "QT_QPA_PLATFORM") || is_set(env, "DISPLAY")) return std::nullopt;
  if (is_set(env, "WAYLAND_DISPLAY")) {
    if (has_wayland_plugin) return std::nullopt;
    return "no display: DISPLAY is not set and Qt has no Wayland platform plugin for "
           "WAYLAND_DISPLAY";
  }
  return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

// Judges by file name alone, without loading a plugin: one file starting with "libqwayland" in the
// platforms directory is enough.
bool qt_has_wayland_plugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

std::vector<std::string> qt_platform_order(const EnvLookup& env) {
  std::vector<std::string> order;
  if (is_set(env, "QT_QPA_PLATFORM")) {
    const std::string list = *env("QT_QPA_PLATFORM");
    std::size_t at = 0;
    // With "wayland;xcb:opt" the first pass takes [0, 7) and moves to 8; the second finds no ";",
    // so end becomes 15, the size, and at = 16 ends the loop. Using <= lets a trailing ";" give
    // one last empty name, which is dropped below.
    while (at <= list.size()) {
      const std::size_t end = std::min(list.find(';', at), list.size());
      std::string name = list.substr(at, end - at);
      name = name.substr(0, name.find(':'));
      if (!name.empty()) order.push_back(std::move(name));
      at = end + 1;
    }
    return order;
  }
  // An unset XDG_SESSION_TYPE is an empty optional, which compares unequal to "wayland".
  if (is_set(env, "WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland") {
    order.emplace_back("wayland");
  }
  order.emplace_back("xcb");
  return order;
}

std::optional<std::string> x_server_refusal(const std::string& display,
                                            std::chrono::milliseconds limit) {
  const std::string refused = "cannot connect to the X server of DISPLAY " + display + ": ";
  // libxcb waits for the server's answer without a limit of its own, so the connection is
  // made on a thread of its own that is left behind when the server keeps silent; it owns
  // everything it touches and ends with the process.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> error;
  };
  // Shared by both threads, because after a timeout this function returns while the detached
  // thread may still write its answer.
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, display] {
      xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
      // Has to be read before xcb_disconnect, which frees the connection. xcb_connect returns an
      // object even when it fails, so the disconnect is needed in both cases.
      const int error = xcb_connection_has_error(connection);
      xcb_disconnect(connection);
      const std::lock_guard lock(answer->mutex);
      answer->error = error;
      answer->done.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return refused + "cannot start the connection: " + e.what();
  }
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer that arrives before the wait begins as well as spurious
  // wake-ups. False means the limit passed with error still empty.
  if (!answer->done.wait_for(lock, limit, [&] { return answer->error.has_value(); })) {
    return refused + "the server did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  if (*answer->error == 0) return std::nullopt;
  return refused + xcb_error_text(*answer->error);
}

std::optional<std::string> wayland_refusal(const EnvLookup& env, std::chrono::milliseconds limit) {
  // WAYLAND_SOCKET hands over a connection that is already open, so there is no path to probe.
  if (is_set(env, "WAYLAND_SOCKET")) return std::nullopt;
  const std::string name = is_set(env, "WAYLAND_DISPLAY") ? *env("WAYLAND_DISPLAY") : "wayland-0";
  std::string path = name;
  if (!name.starts_with('/')) {
    if (!is_set(env, "XDG_RUNTIME_DIR")) {
      return "cannot connect to the Wayland compositor " + name + ": XDG_RUNTIME_DIR is not set";
    }
    path = *env("XDG_RUNTIME_DIR") + "/" + name;
  }
  const std::string refused = "cannot connect to the Wayland compositor " + path + ": ";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating null: where sun_path holds 108 bytes, 107 characters
  // fit and 108 do not.
  if (path.size() >= sizeof address.sun_path) return refused + "the path is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return refused + std::strerror(errno);
  // A connect to a Unix socket whose backlog is full waits for room as long as the socket's
  // send timeout allows, and then fails with EAGAIN.
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  // Splits the limit into whole seconds and the remainder: 1500 ms is 1500000 µs, giving tv_sec 1
  // and tv_usec 500000.
  const timeval timeout{.tv_sec = static_cast<time_t>(usec / 1000000),
                        .tv_usec = static_cast<suseconds_t>(usec % 1000000)};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return refused + std::strerror(errno);
  }
  int connected = -1;
  // A signal can interrupt the wait, which says nothing about the compositor, so the connect is
  // tried again; each try gets the full send timeout.
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected == 0) return std::nullopt;
  if (errno == EAGAIN) {
    return refused + "the compositor did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  return refused + std::strerror(errno);
}

std::optional<std::string> unreachable_display(const EnvLookup& env, bool has_wayland_plugin) {
  std::optional<std::string> why;
  // One platform that connects is enough, since Qt moves on to the next when one fails. With a
  // stale WAYLAND_DISPLAY and a working DISPLAY, the wayland refusal is stored in why and then
  // discarded when xcb succeeds.
  for (const std::string& platform : qt_platform_order(env)) {
    std::optional<std::string> refusal;
    if (platform == "xcb") {
      if (!is_set(env, "DISPLAY")) continue;
      refusal = x_server_refusal(*env("DISPLAY"));
    } else if (platform.starts_with("wayland")) {
      if (!has_wayland_plugin) continue;
      refusal = wayland_refusal(env);
    } else {
      return std::nullopt;  // needs no display server, or one this cannot ask
    }
    if (!refusal) return std::nullopt;
    // Keeps the first refusal only, which belongs to the platform Qt prefers. Platforms skipped
    // above leave no reason.
    if (!why) why = "no display: " + *refusal;
  }
  return why;
}

std::optional<std::string> broken_display_connection() {
  // Null before the application object exists, and also when it runs on a platform other than X11.
  auto* x11 =
      qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
  const int error = xcb_connection_has_error(x11->connection());
  if (error == 0) return std::nullopt;
  // Worded apart from xcb_error_text, whose text for this code speaks of a connection that was
  // never accepted; here it had been established.
  if (error == XCB_CONN_ERROR) return "the connection to the X server broke (the server went away)";
  return "the connection to the X server broke: " + xcb_error_text(error);
}

}  // namespace kelvaro
