#pragma once

// The arguments of a relaunch after a self-update and of a hand-over.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {

// The arguments in order without any "--splash-check".
std::vector<std::string> next_arg_except_splash_check(std::span<const std::string> args);

// The arguments a self-updated process is started with: with a channel to resume, the
// arguments without "--splash-check" plus "--resume-accepted" and the channel; without one,
// the arguments unchanged; then "--self-updated".
std::vector<std::string> relaunch_args(std::span<const std::string> args,
                                       const std::optional<std::string>& resume_channel);

// The arguments of a hand-over: the arguments plus "--delegated" and "--self-updated", each
// only when not already present.
std::vector<std::string> delegate_args(std::span<const std::string> args);

}  // namespace kelvaro
