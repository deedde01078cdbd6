#pragma once

// An X display whose server takes every connection and never answers: a listener on the
// abstract socket that libxcb tries first for the display ":{n}". The kernel queues the
// connections for it, which a client cannot tell from an accepted one, and nothing is ever
// written back. Abstract, so nothing is left in /tmp/.X11-unix; from number 5800 on, far from
// the numbers a real server (Xvfb -displayfd) and the stale-display tests take.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace kelvaro::test {

class SilentXServer {
 public:
  SilentXServer() {
    for (int n = 5800; n < 6800 && display_.empty(); ++n) {
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(name)) continue;
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) continue;
      if (::listen(fd.get(), 64) != 0) continue;
      listener_ = std::move(fd);
      // Not ":" + s, for which GCC 12 at -O3 warns falsely of an overlapping copy.
      display_ = std::to_string(n);
      display_.insert(display_.begin(), ':');
    }
  }

  // The display to set as DISPLAY; empty when no number was free.
  const std::string& display() const { return display_; }

 private:
  UniqueFd listener_;
  std::string display_;
};

}  // namespace kelvaro::test
