// The one link rule of the window and its controller.

#include "base/web_link.h"

#include <string_view>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

// The scheme matches in any letter case and needs "://" with something after it. Non-ASCII letters
// pass, while a space or control character refuses the whole link.
TEST(IsWebLink, OnlyWholeHttpAndHttpsAddresses) {
  using namespace std::string_view_literals;
  for (const std::string_view link :
       {"http://kelvaro.app"sv, "https://kelvaro.app/x?y"sv, "HTTPS://A.B"sv, "hTtP://x"sv,
        "https://kelvaro.app/%20a?q=1&r=2#top"sv, "https://пример.рф/путь"sv}) {
    EXPECT_TRUE(is_web_link(link)) << link;
  }
  for (const std::string_view link :
       {""sv, "http://"sv, "https://"sv, "file:///etc/passwd"sv, "--help"sv, "/home/u"sv,
        "javascript:alert(1)"sv, "ftp://x"sv, " https://x"sv, "httpsx://y"sv, "http:x"sv,
        "https://a b"sv, "https://a\tb"sv, "https://a\nb"sv, "https://a\x7f"sv, "https://a\0b"sv,
        "https://x "sv}) {
    EXPECT_FALSE(is_web_link(link)) << link;
  }
}

}  // namespace
}  // namespace kelvaro::test
