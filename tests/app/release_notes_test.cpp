// The update page's texts: the download size, the release-note Markdown rewrite and the
// choice of language of a notes text.

#include "app/ui/release_notes.h"

#include <gtest/gtest.h>

#include "format/model.h"

namespace kelvaro::test {
namespace {

TEST(DownloadSizeText, MegabytesWithOneDecimalGigabytesWithTwo) {
  struct Case {
    std::uint64_t bytes;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {0, "0.0 MB", "0.0 МБ"},
      {5'242'880, "5.2 MB", "5.2 МБ"},
      {999'940'000, "999.9 MB", "999.9 МБ"},
      {1'000'000'000, "1.00 GB", "1.00 ГБ"},
      {1'234'567'890, "1.23 GB", "1.23 ГБ"},
      {18'446'744'073'709'551'615u, "18446744073.71 GB", "18446744073.71 ГБ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_size_text(c.bytes, Language::English), c.english) << c.bytes;
    EXPECT_EQ(download_size_text(c.bytes, Language::Russian), c.russian) << c.bytes;
  }
}

TEST(FormatInlineCode, TrimsAndChoosesTheFence) {
  EXPECT_EQ(format_inline_code(""), "");
  EXPECT_EQ(format_inline_code(" \t "), "");
  EXPECT_EQ(format_inline_code("  let x = 1;  "), "`let x = 1;`");
  EXPECT_EQ(format_inline_code("a `b` c"), "`` a `b` c ``");
  EXPECT_EQ(format_inline_code("\u00a0код\u3000"), "`код`");  // Unicode white space
}

TEST(NotesToMarkdown, LineRules) {
  struct Case {
    const char* notes;
    const char* markdown;
  };
  const Case cases[] = {
      {"", ""},
      {"plain\nlines", "plain\nlines\n"},
      {"crlf\r\nend\r\n", "crlf\nend\n"},
      {"a\n\nb", "a\n\nb\n"},         // an empty line stays
      {"   indented", "indented\n"},  // leading white space goes
      {"### Title", "**Title**\n"},   // headings become bold lines
      {"#Title  ", "**Title**\n"},
      {"###", ""},  // an empty heading is dropped
      {"##   ", ""},
      {"---\n***\n_*-\n--", "--\n"},  // thematic breaks; two hyphens stay
      {"- item", "- item\n"},
      {"> > quoted", "quoted\n"},  // quote marks go
      {">>x", "x\n"},
      {"> ## Quoted heading", "**Quoted heading**\n"},
      {"> ---", ""},
      {"| a | b |\n|---|---|", "`| a | b |`  \n`|---|---|`  \n"},  // table rows become code
      {"see ![logo](http://x/l.png) and ![b](c)", "see [logo](http://x/l.png) and [b](c)\n"},
      {"```\n  code line\n\n`tick`\n```\nafter",
       "`code line`  \n  \n`` `tick` ``  \n"
       "after\n"},
      {"~~~\n# not a heading\n| not a table\n~~~", "`# not a heading`  \n`| not a table`  \n"},
      {"  ```rust\nx\n", "`x`  \n"},  // an unclosed fence runs to the end
      {"last\n", "last\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_to_markdown(c.notes), c.markdown) << c.notes;
}

TEST(LangTextPick, RussianWhenWantedAndPresentElseEnglishElseRussian) {
  struct Case {
    LangText text;
    bool russian;
    const char* picked;
  };
  const Case cases[] = {
      {{"ру", "en"}, true, "ру"}, {{"ру", "en"}, false, "en"}, {{"", "en"}, true, "en"},
      {{"ру", ""}, false, "ру"},  {{"", ""}, true, ""},        {{"", ""}, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.pick(c.russian), c.picked);
}

}  // namespace
}  // namespace kelvaro::test
