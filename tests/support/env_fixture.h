#pragma once

// A test fixture whose HOME, XDG and TMPDIR variables are restored when the test ends.

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {

// Saves the variables a test may change and restores them when the test ends.
class EnvFixture : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR",
                                           "XDG_DESKTOP_DIR"};

  EnvFixture() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvFixture() override {
    for (const auto& [name, value] : saved_) set(name, value);
  }

  // Sets the variable, or unsets it for none.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kelvaro::test
