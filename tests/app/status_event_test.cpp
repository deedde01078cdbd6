/*
 * Checks the JSON written for status events, compared as exact text, and the refusal of a message
 * that is not valid UTF-8.
 */
#include "app/status_event.h"

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(StatusEvent, CompactLinesWithEventFirstAndKeysInOrder) {
  struct Case {
    StatusEvent event;
    const char* json;
  };
  // A missing installed build is written as null, not left out. Build numbers keep all their
  // digits up to 18446744073709551615, the largest std::uint64_t. Quotes and line breaks in a
  // message are escaped, which keeps the event on one line, while Cyrillic is written as it is.
  const Case cases[] = {
      {{StatusEvent::Checking{}}, R"({"event":"checking"})"},
      {{StatusEvent::NoUpdate{}}, R"({"event":"no-update","installed":null})"},
      {{StatusEvent::NoUpdate{7}}, R"({"event":"no-update","installed":7})"},
      {{StatusEvent::UpdateAvailable{121, "1.4.0", 5242880, false}},
       R"({"event":"update-available","build":121,"version":"1.4.0","download":5242880,"critical":false})"},
      {{StatusEvent::UpdateAvailable{18446744073709551615u, "1.0.0", 0, true}},
       R"({"event":"update-available","build":18446744073709551615,"version":"1.0.0","download":0,"critical":true})"},
      {{StatusEvent::WindowShown{}}, R"({"event":"window-shown"})"},
      {{StatusEvent::Accepted{}}, R"({"event":"accepted"})"},
      {{StatusEvent::Skipped{}}, R"({"event":"skipped"})"},
      {{StatusEvent::Error{"GET a\"b: ошибка\n"}},
       "{\"event\":\"error\",\"message\":\"GET a\\\"b: ошибка\\n\"}"},
  };
  for (const auto& c : cases) {
    auto json = status_event_json(c.event);
    ASSERT_TRUE(json.has_value()) << c.json;
    EXPECT_EQ(*json, c.json);
  }
}

// The byte 0xff occurs in no UTF-8 text; the result is then empty, so a caller must check it
// before use.
TEST(StatusEvent, TextThatIsNotUtf8IsNotWritten) {
  EXPECT_FALSE(status_event_json({StatusEvent::Error{"bad \xff byte"}}).has_value());
}

}  // namespace
}  // namespace kelvaro::test
