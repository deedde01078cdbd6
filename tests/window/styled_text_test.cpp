// The release notes' Markdown as the HTML the update page shows: Markdown's own formatting,
// the allowed raw tags normalised, every other tag shown as text, nothing that loads.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "window/styled_text.h"

namespace kelvaro::test {
namespace {

// The openings of the first top-level block and of every later one.
const std::string p0 = R"(<p style="margin-top:0; margin-bottom:0">)";
// Differs from the one above only in the top margin: 0 for the first block, so the text starts
// flush, and 6 px for each later one, which is the gap between blocks.
const std::string p6 = R"(<p style="margin-top:6px; margin-bottom:0">)";
// What follows the address in an opening link tag. It begins with a space and ends with the
// bracket, so an expected link is written as the href part, then this, then the text.
const std::string link = R"( style="color:#9cc2ff">)";

// The name appears in the message of a failed check; the other two are the input and the complete
// expected output.
struct Case {
  const char* name;
  std::string markdown;
  std::string html;
};

// The whole output is compared as text, so attribute order, quoting and line breaks are part of
// what is fixed here. Block margins depend on the position and not on the kind: in "lists and
// tasks" the first list gets 0 and the second 6px, and the second also keeps its first number as
// start="3".
TEST(StyledTextTest, MarkdownToHtml) {
  // Crossed tags show how nesting is kept valid. In "*a <b>b* c</b>" the second star ends the
  // italics while the bold is open, so the output closes b, closes i and opens b again for " c". A
  // refused opening tag takes its closing tag with it: both come out escaped, as with the font
  // without a colour, and the text between them stays readable. A refused Markdown link loses its
  // address and keeps its text.
  const std::vector<Case> cases = {
      {"plain text", "Fixed a crash.", p0 + "Fixed a crash.</p>"},
      {"characters that mean something in HTML", "a & b < c > d \"e\"",
       p0 + "a &amp; b &lt; c &gt; d &quot;e&quot;</p>"},
      {"spans", "**b** *i* `c<b>` ~~s~~",
       p0 + "<b>b</b> <i>i</i> <code>c&lt;b&gt;</code> <s>s</s></p>"},
      {"paragraphs", "one\ntwo\n\nthree", p0 + "one\ntwo</p>" + p6 + "three</p>"},
      {"hard break", "a  \nb", p0 + "a<br/>b</p>"},
      {"heading as a bold line", "Title\n===\nbody", p0 + "<b>Title</b></p>" + p6 + "body</p>"},
      {"lists and tasks", "- [ ] todo\n- [x] done\n\n3. three",
       R"(<ul style="margin-top:0; margin-bottom:0"><li>☐ todo</li><li>☑ done</li></ul>)"
       R"(<ol style="margin-top:6px; margin-bottom:0" start="3"><li>three</li></ol>)"},
      {"indented code", "    x < 1\n",
       R"(<pre style="margin-top:0; margin-bottom:0; white-space:pre-wrap">x &lt; 1)"
       "\n</pre>"},
      {"quote and rule", "> q\n\n---\nafter",
       R"(<blockquote style="margin-top:0; margin-bottom:0; margin-left:16px">)"
       R"(<p style="margin-top:0; margin-bottom:0">q</p></blockquote><hr/>)" +
           p6 + "after</p>"},
      {"web links", "[notes](https://kelvaro.app/n?a=1&b=2) <http://x.org/> www.kelvaro.app",
       p0 + R"(<a href="https://kelvaro.app/n?a=1&amp;b=2")" + link + "notes</a> " +
           R"(<a href="http://x.org/")" + link + "http://x.org/</a> " +
           R"(<a href="http://www.kelvaro.app")" + link + "www.kelvaro.app</a></p>"},
      {"other links keep only their text", "[x](javascript:alert(1)) [y](/relative) a@b.org",
       p0 + "x y a@b.org</p>"},
      {"an image is its description, as a link",
       "![the *new* look](https://k.app/a.png) ![z](file.png)",
       p0 + R"(<a href="https://k.app/a.png")" + link + "the new look</a> z</p>"},
      {"entities", "&amp; &copy; &#60;b&#62; &#x41; &#0;",
       p0 + "&amp; &copy; &lt;b&gt; A \uFFFD</p>"},
      // Raw HTML: the allowed inline tags, normalised.
      {"void line break", "a<br>b<BR/>c<br />d", p0 + "a<br/>b<br/>c<br/>d</p>"},
      {"allowed tags",
       "<B class=\"x\">b</B> <i>i</i> <u>u</u> <s>s</s> H<sub>2</sub>O x<sup>2</sup> "
       "<code>c</code>",
       p0 + "<b>b</b> <i>i</i> <u>u</u> <s>s</s> H<sub>2</sub>O x<sup>2</sup> <code>c</code></p>"},
      {"font keeps only a colour",
       "<font color=\"#e5484d\" size=7>red</font> <font color=red>r</font>",
       p0 + R"(<font color="#e5484d">red</font> <font color="red">r</font></p>)"},
      {"opaque colours in every form",
       "<font color=#FFF>a</font><font color=DarkSlateGray>b</font><font color=navy>c</font>",
       p0 + R"(<font color="#FFF">a</font><font color="DarkSlateGray">b</font>)" +
           R"(<font color="navy">c</font></p>)"},
      {"raw link keeps only its web address",
       "<a href='https://k.app/?q=\"1\"' onclick=\"x()\">k</a>",
       p0 + R"(<a href="https://k.app/?q=&quot;1&quot;")" + link + "k</a></p>"},
      {"an unclosed tag ends with its block", "a <b>bold\n\nplain",
       p0 + "a <b>bold</b></p>" + p6 + "plain</p>"},
      {"crossed tags are closed and reopened", "*a <b>b* c</b>",
       p0 + "<i>a <b>b</b></i><b> c</b></p>"},
      // Everything else is shown as it was written.
      {"image tag", "x <img src=\"http://127.0.0.1:9/i.png\"> y",
       p0 + "x &lt;img src=&quot;http://127.0.0.1:9/i.png&quot;&gt; y</p>"},
      {"script block", "<script>alert(1)</script>\nafter",
       p0 + "&lt;script&gt;alert(1)&lt;/script&gt;\n</p>" + p6 + "after</p>"},
      {"comment", "a <!-- hidden --> b", p0 + "a &lt;!-- hidden --&gt; b</p>"},
      {"unclosed comment", "a <!-- b", p0 + "a &lt;!-- b</p>"},
      {"style block", "<style>p{color:red}</style>",
       p0 + "&lt;style&gt;p{color:red}&lt;/style&gt;\n</p>"},
      {"font without a colour", "<font size=3>x</font>",
       p0 + "&lt;font size=3&gt;x&lt;/font&gt;</p>"},
      {"link to another scheme", "<a href=\"javascript:x()\">j</a>",
       p0 + "&lt;a href=&quot;javascript:x()&quot;&gt;j&lt;/a&gt;</p>"},
      // A colour that could hide the text, and links the window would not open.
      {"transparent font", "<font color=\"transparent\">hidden</font>",
       p0 + "&lt;font color=&quot;transparent&quot;&gt;hidden&lt;/font&gt;</p>"},
      {"colours with an alpha or unknown",
       "<font color=#00ffffff>a</font> <font color=#0fff>b</font> <font color=nocolour>c</font>",
       p0 + "&lt;font color=#00ffffff&gt;a&lt;/font&gt; &lt;font color=#0fff&gt;b&lt;/font&gt; " +
           "&lt;font color=nocolour&gt;c&lt;/font&gt;</p>"},
      {"links without an address after the scheme or with a blank",
       "<a href=\"https://\">a</a> [b](<https://k.app/x y>) [c](http://)",
       p0 + "&lt;a href=&quot;https://&quot;&gt;a&lt;/a&gt; b c</p>"},
      {"closing tag without its opening", "</b> and </br>", p0 + "&lt;/b&gt; and &lt;/br&gt;</p>"},
      {"HTML block keeps the allowed tags",
       "<div onclick=x>\n<b>kept</b> &amp; *not markdown*\n</div>",
       p0 + "&lt;div onclick=x&gt;\n<b>kept</b> &amp; *not markdown*\n&lt;/div&gt;\n</p>"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> html = html_from_markdown(c.markdown);
    // An empty optional means that the conversion failed, which differs from an empty result: the
    // case "nothing" must give a value holding "".
    ASSERT_TRUE(html) << c.name;
    EXPECT_EQ(*html, c.html) << c.name;
  }
}

// Closing an outer tag reopens the ones inside it: past 16 open tags the rest are text, so
// crossed closes cannot grow the HTML with the square of the tags.
TEST(StyledTextTest, DeepNestingStaysBounded) {
  // 18 openings against a limit of 16: the first 16 become tags and the last two are written out
  // as escaped text. The "x" follows them, then exactly 16 closings, as only tags that were really
  // opened are closed at the end of the block.
  std::string deep_markdown;
  std::string deep_html = p0;
  for (int i = 0; i < 18; ++i) {
    deep_markdown += "<i>";
    deep_html += i < 16 ? "<i>" : "&lt;i&gt;";
  }
  deep_html += "x";
  for (int i = 0; i < 16; ++i) deep_html += "</i>";
  const std::optional<std::string> deep = html_from_markdown(deep_markdown + "x");
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, deep_html + "</p>");
  // The costly pattern. With each </b> the innermost bold ends, and the italics opened after it
  // must be closed and reopened. Without a limit the first close would reopen 1, the second 2 and
  // so on up to 5000, about 12.5 million pairs of tags in all.
  std::string crossed;
  for (int i = 0; i < 5000; ++i) crossed += "<b><i>";
  for (int i = 0; i < 5000; ++i) crossed += "</b>";
  const std::optional<std::string> html = html_from_markdown(crossed);
  ASSERT_TRUE(html);
  // The input has 5000 x 6 + 5000 x 4 = 50,000 characters, so the result must stay below a
  // million. The factor leaves room for escaping, where "<b>" grows from 3 characters to 9, and is
  // still far under quadratic growth.
  EXPECT_LT(html->size(), 20 * crossed.size());
}

// The wrapper adds the flag that marks the text as HTML, and must carry text outside ASCII over to
// QString intact: the Cyrillic letters arrive as themselves and not as entities.
TEST(StyledTextTest, StyledTextIsRichHtml) {
  const std::optional<StyledText> styled = styled_text_from_markdown("Привет, **мир**");
  ASSERT_TRUE(styled);
  EXPECT_TRUE(styled->rich);
  EXPECT_EQ(styled->text, QString::fromStdString(p0) + "Привет, <b>мир</b></p>");
}

// The controller converts on its worker thread while the window may convert on its own.
TEST(StyledTextTest, SameResultOnEveryThread) {
  std::string markdown;
  // Each item has emphasis, a raw tag and a link, so the threads run through several parts of the
  // converter and not just through plain text.
  for (int i = 0; i < 200; ++i)
    markdown += "- item *" + std::to_string(i) + "* <b>x</b> [l](https://k.app)\n";
  // Converted before the threads start, so it is the result of a run with no other conversion
  // beside it.
  const std::optional<std::string> expected = html_from_markdown(markdown);
  ASSERT_TRUE(expected);
  // Sized in full beforehand. Each thread keeps a reference to its own element, which growing the
  // vector later would invalidate, and needs no lock because no two threads write to the same one.
  std::vector<std::optional<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, &markdown] {
      // Repeated so that the threads are likely to overlap. Each round overwrites the one before,
      // and the last is compared.
      for (int i = 0; i < 20; ++i) result = html_from_markdown(markdown);
    });
  }
  // The results may be read only after every join; until then a thread may still be writing its
  // element.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace kelvaro::test
