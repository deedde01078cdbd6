#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/args.h"
#include "format/log.h"
#include "format/result.h"

namespace kelvaro {

Result<std::uint8_t> real_main(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--version") {
      std::fputs("0.2.0\n", stdout);
      return 0;
    }
  }
  auto options = Args::parse(args);
  if (!options) return fail(options.error());
  return fail("create updater window: no window in this build");
}

}  // namespace kelvaro

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = kelvaro::real_main(args);
  if (!result) {
    kelvaro::log_error("fatal: {}", result.error());
    std::fputs(fmt::format("error: {}\n", result.error()).c_str(), stderr);
    return 1;
  }
  return *result;
}
