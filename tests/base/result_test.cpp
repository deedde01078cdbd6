/*
 * Checks that os_error_text gives the system's message for an errno value, then the number in
 * parentheses.
 */
#include "base/result.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(OsErrorText, SystemMessageThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ETXTBSY), "Text file busy (os error 26)");
}

}  // namespace
}  // namespace kelvaro::test
