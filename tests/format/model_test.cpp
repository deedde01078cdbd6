/*
 * Pins down how the JSON readers and writers behave, to the exact output text and to the wording,
 * line and column of the errors. Manifests start as structs or as assembled text, pass through a
 * writer, a reader or both, and are compared by value. Damaged manifest text goes through both the
 * full reader and the outline reader, which have to agree. The error tables write "ok" where
 * reading should succeed, so one comparison covers both outcomes. Columns count from 1 and include
 * the fixed heads, so editing a head shifts the numbers expected in the tables.
 */
#include "format/model.h"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "format/json_records.h"
#include "format/json_writer.h"

namespace kelvaro::test {
namespace {

// Sixty-four hex digits, the length of a 32-byte hash. The readers take shorter texts as well:
// ReadingRules passes "h" as a hash.
const std::string kHash(64, 'a');

// One file with two chunks and one with none, so both a filled and an empty chunk list are
// covered. The chunks join up: offset 0 plus size 4 gives offset 4, and 4 + 3 is the file size 7.
// The second zsize, 9, is larger than its size, 3.
Manifest sample_manifest() {
  Manifest m{1, 42, "1.2.3", "p", "linux-x64", "e", "2026-01-31", {}};
  m.files.push_back({"bin/kelvaro", 7, kHash, 0755, {{kHash, 0, 4, 3}, {kHash, 4, 3, 9}}});
  m.files.push_back({"empty", 0, kHash, 0644, {}});
  return m;
}

// Holds every manifest field except `files`, without braces. It is 104 characters long, so after
// the opening brace the text given to manifest_with() starts at column 106.
constexpr std::string_view kManifestHead =
    R"("schema":1,"build":42,"version":"1.2.3","prefix":"p","platform":"linux-x64",)"
    R"("electron":"e","created":"c")";

// `extra` has to bring its own leading comma. It may also close the object early: with
// `,"files":[]} {}` the first brace ends the manifest and the rest becomes trailing characters.
std::string manifest_with(std::string_view extra) {
  return "{" + std::string(kManifestHead) + std::string(extra) + "}";
}

// The error of reading `text` as a manifest, which reading its outline must give as well.
std::string manifest_error(std::string_view text) {
  Result<Manifest> m = read_manifest_json(text);
  const std::string result = m ? "ok" : m.error();
  Result<ManifestOutline> outline = read_manifest_outline_json(text);
  // The function returns a string, so it can only use EXPECT; the ASSERT macros need a void
  // function.
  EXPECT_EQ(outline ? "ok" : outline.error(), result) << text;
  return result;
}

// What an outline keeps of a manifest: everything but the hashes.
void expect_outline_of(const ManifestOutline& outline, const Manifest& m) {
  EXPECT_EQ(std::tie(outline.schema, outline.build, outline.version, outline.prefix,
                     outline.platform, outline.electron, outline.created),
            std::tie(m.schema, m.build, m.version, m.prefix, m.platform, m.electron, m.created));
  // The sizes are asserted before the loop because a shorter outline would be indexed past its
  // end. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(outline.files.size(), m.files.size());
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const auto& o = outline.files[i];
    const FileEntry& f = m.files[i];
    EXPECT_EQ(std::tie(o.path, o.size, o.mode), std::tie(f.path, f.size, f.mode));
    ASSERT_EQ(o.chunks.size(), f.chunks.size());
    for (std::size_t c = 0; c < f.chunks.size(); ++c) {
      EXPECT_EQ(std::tie(o.chunks[c].offset, o.chunks[c].size, o.chunks[c].zsize),
                std::tie(f.chunks[c].offset, f.chunks[c].size, f.chunks[c].zsize));
    }
  }
}

// Fixes the indented form byte for byte: two spaces per level, a space after each colon, `[]` for
// an empty list and a final newline.
TEST(ManifestJson, PrettyFormIsInstalledJson) {
  Manifest m = sample_manifest();
  // Quotes and the newline must be escaped, while the UTF-8 letters are written as they are.
  m.files[1].path = "doc/\"ünï\"\n";
  Result<std::string> text = write_manifest_pretty(m);
  ASSERT_TRUE(text) << text.error();
  const std::string h = kHash;
  // Modes appear in decimal: 0755 is 7*64 + 5*8 + 5 = 493, and 0644 is 420.
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"build\": 42,\n"
            "  \"version\": \"1.2.3\",\n"
            "  \"prefix\": \"p\",\n"
            "  \"platform\": \"linux-x64\",\n"
            "  \"electron\": \"e\",\n"
            "  \"created\": \"2026-01-31\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"bin/kelvaro\",\n"
            "      \"size\": 7,\n"
            "      \"blake3\": \"" +
                h +
                "\",\n"
                "      \"mode\": 493,\n"
                "      \"chunks\": [\n"
                "        {\n"
                "          \"hash\": \"" +
                h +
                "\",\n"
                "          \"offset\": 0,\n"
                "          \"size\": 4,\n"
                "          \"zsize\": 3\n"
                "        },\n"
                "        {\n"
                "          \"hash\": \"" +
                h +
                "\",\n"
                "          \"offset\": 4,\n"
                "          \"size\": 3,\n"
                "          \"zsize\": 9\n"
                "        }\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"doc/\\\"ünï\\\"\\n\",\n"
                "      \"size\": 0,\n"
                "      \"blake3\": \"" +
                h +
                "\",\n"
                "      \"mode\": 420,\n"
                "      \"chunks\": []\n"
                "    }\n"
                "  ]\n"
                "}\n");
  Result<Manifest> back = read_manifest_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(ManifestJson, ArrayFormsAndCompactRoundTrip) {
  Manifest m = sample_manifest();
  Result<std::string> compact = write_json_compact(to_json_value(m));
  ASSERT_TRUE(compact) << compact.error();
  // No value in the sample contains a space or a newline, so finding one would mean that the
  // writer added it between tokens.
  EXPECT_EQ(compact->find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(read_manifest_json(*compact), m);

  // Records may be arrays, with values in field order, or objects, with keys in any order, and the
  // two forms can be mixed at each level. Here the second chunk is an object with its keys
  // reversed inside an array-form file.
  Result<Manifest> arrays = read_manifest_json(
      R"([1, 42, "1.2.3", "p", "linux-x64", "e", "2026-01-31", [
           ["bin/kelvaro", 7, ")" +
      kHash + R"(", 493, [[")" + kHash + R"(", 0, 4, 3],
             {"zsize": 9, "size": 3, "offset": 4, "hash": ")" +
      kHash + R"("}]],
           {"path": "empty", "size": 0, "blake3": ")" +
      kHash + R"(", "mode": 420, "chunks": []}]])");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(*arrays, m);
}

// A long file list is read in slices on several threads: the records, and for a damaged list
// the error, are the same as when it is read in one go, whatever the slices' guessed starts
// land on (chunk lists, texts that look like the start of an element).
TEST(ManifestJson, LongFileListsReadInSlicesAsInOneGo) {
  Manifest m{1, 42, "1.2.3", "p", "linux-x64", "e", "2026-01-31", {}};
  for (std::uint64_t i = 0; i < 6000; ++i) {
    FileEntry f{fmt::format("dir{}/file {}.bin", i % 97, i), i, kHash, 0644, {}};
    // Every seventh path contains brackets, commas and braces like those between list elements. A
    // slice whose guessed start falls inside such a string must not take it for a real element.
    if (i % 7 == 3) f.path += R"(,{"a":[1],
    {)";
    // Files get 0 to 3 chunks in turn, so braces of nested chunk objects also lie between the
    // starts of files.
    for (std::uint64_t c = 0; c < i % 4; ++c) f.chunks.push_back({kHash, c, 1, 1});
    m.files.push_back(std::move(f));
  }
  Result<std::string> pretty = write_manifest_pretty(m);
  Result<std::string> compact = write_json_compact(to_json_value(m));
  ASSERT_TRUE(pretty && compact);
  // Makes sure the list is really long, over 1 MiB. The pretty text holds the same data plus white
  // space, so it is longer still.
  ASSERT_GT(compact->size(), 1u << 20);

  // The outline of the list gives the same result each way.
  auto read = [](std::string_view text, std::size_t parallel_from) -> std::string {
    // Reduces a read to a short text, either the file count or the error, so that sliced and
    // unsliced reads can be compared directly. The test passes 0 to have the text sliced and
    // SIZE_MAX to have it read in one go.
    Result<Manifest> got = read_json_document<Manifest>(text, parallel_from);
    std::string result = got ? fmt::format("{} files", got->files.size()) : got.error();
    Result<ManifestOutline> outline = read_json_document<ManifestOutline>(text, parallel_from);
    EXPECT_EQ(outline ? fmt::format("{} files", outline->files.size()) : outline.error(), result);
    return result;
  };
  // Pointers keep the loop from copying two strings of more than a megabyte.
  for (const std::string* text : {&*pretty, &*compact}) {
    Result<Manifest> sliced = read_json_document<Manifest>(*text, 0);
    ASSERT_TRUE(sliced) << sliced.error();
    EXPECT_EQ(*sliced, m);
    Result<ManifestOutline> outline = read_json_document<ManifestOutline>(*text, 0);
    ASSERT_TRUE(outline) << outline.error();
    expect_outline_of(*outline, m);

    // Each damage near the start, the middle and the end of the list.
    const std::vector<std::pair<std::string, std::string>> damages{
        {R"("size":)", R"("size":-)"},    {R"("mode":)", R"("mode":"x",)"},
        {"},", "}"},                       {"},", "},,"},
        {R"("path":)", R"("path":1,"path":)"}, {R"("chunks":)", R"("more":)" + std::string(130, '[')},
    };
    for (const auto& [from, to] : damages) {
      for (const double where : {0.1, 0.5, 0.97}) {
        std::string damaged = *text;
        // The search starts at a fraction of the text and damages the first match after it, which
        // may belong to a file or to one of its chunks. The assertion matters because replace()
        // throws when given npos.
        const std::size_t at = damaged.find(from, static_cast<std::size_t>(damaged.size() * where));
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, from.size(), to);
        SCOPED_TRACE(fmt::format("{} -> {} at {}", from, to, at));
        // The unsliced read is the reference: slicing may change neither the error nor its
        // position.
        EXPECT_EQ(read(damaged, 0), read(damaged, SIZE_MAX));
        // Equality alone would also hold if both ways accepted the damaged text, so this checks
        // that it was refused.
        EXPECT_NE(read(damaged, 0), "6000 files");
      }
    }
    // Content after the list is read as well.
    std::string longer = *text;
    // The pretty text ends in a newline, so the closing brace is searched from the end. The
    // unknown key after the list has to be skipped without an error.
    longer.insert(longer.rfind('}'), R"(,"later":[{"a":1}])");
    EXPECT_EQ(read(longer, 0), "6000 files");
  }
}

TEST(ManifestJson, ReadingRules) {
  // Errors point at the last character read. In `{"build":1,"build":1` column 18 is the closing
  // quote of the second key, so a duplicate is refused before its value is read. A missing field
  // is reported at the closing brace, and 4294967296 is one more than a u32 can hold.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {manifest_with(R"(,"files":[],"extra":{"k":[1,2]})"), "ok"},
      {R"({"build":1,"build":1)", "duplicate field `build` at line 1 column 18"},
      {"{" + std::string(kManifestHead) + "}", "missing field `files` at line 1 column 106"},
      {R"({"build":1,"version":"v"})", "missing field `schema` at line 1 column 25"},
      {R"({"schema":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {manifest_with(R"(,"files":[{"path":"a","size":-1}])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 136"},
      {manifest_with(R"(,"files":[["a",0,"h",0,[["h",0,0]]]])"),
       "invalid length 3, expected struct ChunkRef with 4 elements at line 1 column 138"},
      {manifest_with(R"(,"files":["a"])"),
       "invalid type: string \"a\", expected struct FileEntry at line 1 column 118"},
      {manifest_with(R"(,"files":[{}])"), "missing field `path` at line 1 column 117"},
      {manifest_with(R"(,"files":[]} {})"), "trailing characters at line 1 column 119"},
      {manifest_with(R"(,"files":[])") + " \n\t\r\n  ", "ok"},
      {"[]", "invalid length 0, expected struct Manifest with 8 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      // The hashes, which an outline does not keep, are read by the same rules.
      {manifest_with(R"(,"files":[["a",0,7,0,[]]])"),
       "invalid type: integer `7`, expected a string at line 1 column 123"},
      {manifest_with(R"(,"files":[["a",0,"\u00",0,[]]])"), "invalid escape at line 1 column 128"},
      {manifest_with(R"(,"files":[["a",0,"h",0,[[null,0,0,0]]]])"),
       "invalid type: null, expected a string at line 1 column 134"},
      {manifest_with(R"(,"files":[["a",0,"h\u00e9",0,[["\n",0,0,0]]]])"), "ok"},
      {manifest_with(R"(,"files":[{"path":"a","size":0,"blake3":"h","mode":0,)"
                     R"("chunks":[{"offset":0,"size":0,"zsize":0}]}])"),
       "missing field `hash` at line 1 column 199"},
  };
  // The input is printed with a failure, since the loop gives every case the same source line.
  for (const Case& c : cases) EXPECT_EQ(manifest_error(c.input), c.error) << c.input;
}

// Left open on purpose: each user adds `latest` or `history` and the closing brace. It is 81
// characters long, so a brace added directly stands at column 82.
constexpr std::string_view kFeedHead =
    R"({"schema":1,"channel":"beta","platform":"linux-x64","updater":{"version":"0.3.0"})";

// `latest` may be absent or null, with the same result, but `history` is required even when it is
// empty.
TEST(FeedJson, OptionalPartsAndErrors) {
  Result<Feed> feed = read_feed_json(std::string(kFeedHead) + R"(,"history":[]})");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(*feed, (Feed{1, "beta", "linux-x64", std::nullopt, {"0.3.0"}, {}}));
  feed = read_feed_json(std::string(kFeedHead) + R"(,"latest":null,"history":[]})");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_FALSE(feed->latest);

  feed = read_feed_json(std::string(kFeedHead) + R"(,"latest":{"build":9,"version":"1.0.0",
      "prefix":"x","date":"d","manifest":"m.json","critical":true,"install_size":5,
      "fresh_download_estimate":6},"history":[{"build":9,"version":"1.0.0","date":"d",
      "notes":null},[8,"0.9.0","c","n8.json"]]})");
  ASSERT_TRUE(feed) << feed.error();
  // The input has no `notes` key, which leaves that optional field as nullopt, just as an explicit
  // null does in the first history entry.
  EXPECT_EQ(feed->latest, (FeedLatest{9, "1.0.0", "x", "d", "m.json", std::nullopt, true, 5, 6}));
  ASSERT_EQ(feed->history.size(), 2u);
  EXPECT_EQ(feed->history[0], (HistoryEntry{9, "1.0.0", "d", std::nullopt}));
  // A build number written as a string is refused, not converted.
  feed = read_feed_json(std::string(kFeedHead) +
                        R"(,"history":[[8,"0.9.0","c","n8.json"],["8","0.9.0","c",null]]})");
  // The first history entry is valid, so the column shows that reading stopped at the second one:
  // the string "8" ends at column 123.
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "invalid type: string \"8\", expected u64 at line 1 column 123");

  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {std::string(kFeedHead) + "}", "missing field `history` at line 1 column 82"},
      {std::string(kFeedHead) + R"(,"history":[],"latest":{"build":1}})",
       "missing field `version` at line 1 column 115"},
      {std::string(kFeedHead) + R"(,"history":[[1,"v","d"]]})",
       "invalid length 3, expected struct HistoryEntry with 4 elements at line 1 column 104"},
      {R"({"updater":[]})",
       "invalid length 0, expected struct FeedUpdater with 1 element at line 1 column 13"},
      {R"({"updater":"0.3.0"})",
       "invalid type: string \"0.3.0\", expected struct FeedUpdater at line 1 column 18"},
      {R"({"latest":7})",
       "invalid type: integer `7`, expected struct FeedLatest at line 1 column 11"},
      {R"([])", "invalid length 0, expected struct Feed with 6 elements at line 1 column 2"},
      {R"({"latest":[]})",
       "invalid length 0, expected struct FeedLatest with 9 elements at line 1 column 12"},
      {R"({"latest":{"critical":"yes"}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
  };
  // Array-form records must be complete here. Three values for a HistoryEntry are an error,
  // although the missing fourth one could be null.
  for (const Case& c : cases) {
    Result<Feed> f = read_feed_json(c.input);
    EXPECT_EQ(f ? "ok" : f.error(), c.error) << c.input;
  }
}

// Unlike manifests and feeds, release notes fill whatever is absent with empty texts, in object
// and array form alike.
TEST(ReleaseNotesJson, DefaultsAndTypes) {
  Result<ReleaseNotes> notes = read_release_notes_json("{}");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(*notes, ReleaseNotes{});
  notes = read_release_notes_json(R"({"summary":{},"notes":["заметки","notes"],"x":1})");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(*notes, (ReleaseNotes{{"", ""}, {"заметки", "notes"}}));
  // A one-element array sets the summary and leaves the notes at their defaults.
  notes = read_release_notes_json(R"([{"en":"e"}])");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(*notes, (ReleaseNotes{{"", "e"}, {}}));

  // Absent is not the same as null: a null text is refused. Arrays may be short but not long, and
  // the error for a surplus element points at its first character, column 19 for "c" in the third
  // array element.
  struct Case {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {R"({"summary":{"ru":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"summary":{"ru":null}})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"summary":"s"})",
       "invalid type: string \"s\", expected struct LangText at line 1 column 14"},
      {R"({"notes":["a","b","c"]})", "trailing characters at line 1 column 19"},
      {R"([{},{},{}])", "trailing characters at line 1 column 8"},
      {R"(5)", "invalid type: integer `5`, expected struct ReleaseNotes at line 1 column 1"},
  };
  for (const Case& c : cases) {
    Result<ReleaseNotes> n = read_release_notes_json(c.input);
    EXPECT_EQ(n ? "ok" : n.error(), c.error) << c.input;
  }
}

// Empty optionals are written as null instead of being left out, so the record has the same six
// keys in both cases.
TEST(CheckRecordJson, CompactText) {
  EXPECT_EQ(
      write_check_record(CheckRecord{std::nullopt, true, std::nullopt, std::nullopt, false, 0}),
      R"({"installed":null,"latest":true,"build":null,"version":null,"critical":false,)"
      R"("download_estimate":0})");
  // The estimate is 2^64 - 1, the largest 64-bit value, and must come out digit for digit. A
  // detour through a double would round it.
  EXPECT_EQ(
      write_check_record(CheckRecord{41, false, 42, "1.2.3-\"ß\"", true, 18446744073709551615u}),
      R"({"installed":41,"latest":false,"build":42,"version":"1.2.3-\"ß\"","critical":true,)"
      R"("download_estimate":18446744073709551615})");
}

TEST(JsonWriter, InvalidUtf8FailsWithText) {
  Manifest m = sample_manifest();
  // The byte 0xFF never occurs in UTF-8. It follows three valid letters, hence index 3 in the
  // error.
  m.files[0].path = "bad\xff";
  Result<std::string> text = write_manifest_pretty(m);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid UTF-8 byte at index 3: 0xFF");
  // 0xC3 begins a two-byte sequence, and here the text ends before the second byte.
  EXPECT_FALSE(write_check_record(CheckRecord{std::nullopt, true, std::nullopt, "\xc3", false, 0}));
}

}  // namespace
}  // namespace kelvaro::test
