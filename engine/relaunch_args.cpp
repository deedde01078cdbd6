/*
 * Builds the argument lists for a successor process by copying the given arguments in order and
 * appending markers at the end. The "--self-updated" marker added on both routes is what
 * self_update_wanted looks for, so the started process does not replace itself again.
 */
#include "engine/relaunch_args.h"

#include <algorithm>

#include "base/args.h"

namespace kelvaro {

std::vector<std::string> next_arg_except_splash_check(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    if (arg != "--splash-check") kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> relaunch_args(std::span<const std::string> args,
                                       const std::optional<std::string>& resume_channel) {
  std::vector<std::string> out;
  if (resume_channel) {
    // With {"--splash-check", "x"} and channel "beta" the result is {"x", "--resume-accepted",
    // "beta", "--self-updated"}.
    out = next_arg_except_splash_check(args);
    out.emplace_back("--resume-accepted");
    out.push_back(*resume_channel);
  } else {
    out.assign(args.begin(), args.end());
  }
  out.emplace_back("--self-updated");
  return out;
}

std::vector<std::string> delegate_args(std::span<const std::string> args) {
  std::vector<std::string> out(args.begin(), args.end());
  for (const char* marker : {"--delegated", "--self-updated"}) {
    // Checking first keeps a repeated hand-over from growing the list.
    if (!has_arg(args, marker)) out.emplace_back(marker);
  }
  return out;
}

}  // namespace kelvaro
