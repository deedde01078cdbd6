#include "base/result.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kelvaro {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, errnum);
}

std::string last_os_error() {
  return os_error_text(errno);
}

}  // namespace kelvaro
