#pragma once

// The process environment, read in one place.

#include <optional>
#include <string>

namespace kelvaro {

// The raw bytes of an environment variable, or none when it is unset.
std::optional<std::string> read_env_var(const char* name);

}  // namespace kelvaro
