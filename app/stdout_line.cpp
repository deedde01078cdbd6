/*
 * Joins text and newline before taking the lock, so lines from several threads cannot mix and the
 * lock covers only output.
 */
#include "app/stdout_line.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kelvaro {
namespace {
std::mutex stdout_mutex;
}

void write_stdout_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(stdout_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

}  // namespace kelvaro
