#include "base/env.h"

#include <cstdlib>

namespace kelvaro {

std::optional<std::string> read_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kelvaro
