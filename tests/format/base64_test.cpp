#include "format/base64.h"

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, DecodesCanonicalEncodingsOnly) {
  const std::vector<std::pair<std::string_view, std::string_view>> good{
      {"", ""},        {"Zg==", "f"},        {"Zm8=", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"}};
  for (const auto& [text, plain] : good) {
    EXPECT_EQ(base64_decode(text), bytes_of(plain)) << text;
  }
  for (std::string_view bad : {
           "Zg",            // padding missing
           "Zm8",           // padding missing
           "Zh==",          // unused bits not zero
           "Zm9=",          // unused bits not zero
           "Z===",          // one symbol cannot end a group
           "====",          //
           "Zg=a",          // padding inside
           "Zg==Zm8=",      // padding before the end
           "Zm 9v",         // white space inside
           " Zm9v",         // white space is the caller's to trim
           "Zm9v\n",        //
           "-_-_",          // URL-safe alphabet
           "Zm9v\xc3\xa9",  // non-ASCII
       }) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << text;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace kelvaro::test
