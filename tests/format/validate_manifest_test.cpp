/*
 * Holds validate_manifest to its exact error texts, and so to the order of its rules, since a
 * manifest with several faults reports just the first. Small builders fill in fixed values, so
 * that a case states what matters to it. The tables go through result_of, which checks each
 * manifest and its outline and fails when the two disagree. Long lists have a test of their own,
 * because work split over threads can meet failures in another order than that of the files.
 */
#include "format/validate_manifest.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

// Without pieces a file is valid at size 0 alone; at any other size it fails with "chunks sum 0".
// Hash and mode are the same for every file, so path, size and pieces decide the result.
FileEntry file(std::string path, std::uint64_t size, std::vector<ChunkRef> chunks = {}) {
  return {std::move(path), size, std::string(64, 'a'), 0644, std::move(chunks)};
}

// The last field stays 1 whatever the size, and the tiled case passes with it, so the tests vary
// offset and size alone.
ChunkRef piece(std::uint64_t offset, std::uint64_t size) {
  return {std::string(64, 'b'), offset, size, 1};
}

// Schema 1 is the one the check accepts; the cases that pass 0 or 2 expect a refusal.
Manifest manifest(std::vector<FileEntry> files, std::uint32_t schema = 1) {
  return {schema, 7, "1.0.0", "p", "linux-x64", "e", "c", std::move(files)};
}

// The manifest without its hashes.
ManifestOutline outline_of(const Manifest& m) {
  ManifestOutline o{m.schema, m.build, m.version, m.prefix, m.platform, m.electron, m.created, {}};
  for (const FileEntry& f : m.files) {
    // The reference is good until the next emplace_back, which may move the list; by then this
    // file is filled in. Its hash is never set.
    auto& file = o.files.emplace_back();
    file.path = f.path;
    file.size = f.size;
    file.mode = f.mode;
    for (const ChunkRef& c : f.chunks) file.chunks.push_back({{}, c.offset, c.size, c.zsize});
  }
  return o;
}

// The result of the check, which the manifest's outline must give as well.
std::string result_of(const Manifest& m) {
  Status s = validate_manifest(m);
  // Success becomes the text "ok", so a table needs one expected string for both outcomes.
  const std::string result = s ? "ok" : s.error();
  Status outline = validate_manifest(outline_of(m));
  // EXPECT, since GoogleTest allows ASSERT only in functions that return void. A difference is
  // recorded and the manifest's own result still goes back to the caller.
  EXPECT_EQ(outline ? "ok" : outline.error(), result);
  return result;
}

TEST(ValidateManifest, PathRules) {
  std::string longest = std::string(255, 'p');
  for (int i = 1; i < 16; ++i) longest += "/" + std::string(255, 'p');
  // Sixteen segments of 255 bytes and fifteen slashes: 4080 + 15 = 4095, the longest path
  // accepted. No segment breaks the limit of 255, so adding "/x" can fail by the total length
  // alone.
  ASSERT_EQ(longest.size(), 4095u);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"kelvaro", "ok"},
      {"a/b/c.so", "ok"},
      {"a/.hidden", "ok"},
      {"a/..b", "ok"},
      {"...", "ok"},
      {"ünï/コード", "ok"},
      {"", "bad path '': empty"},
      {"/etc/passwd", "bad path '/etc/passwd': leading '/'"},
      {"a\\b", "bad path 'a\\b': '\\' separator"},
      {"C:/x", "bad path 'C:/x': ':' (ADS/drive)"},
      {"a:stream", "bad path 'a:stream': ':' (ADS/drive)"},
      {"a/b/", "bad path 'a/b/': empty segment"},
      {"a//b", "bad path 'a//b': empty segment"},
      {"./a", "bad path './a': '.'/'..' segment"},
      {"a/../b", "bad path 'a/../b': '.'/'..' segment"},
      {"..", "bad path '..': '.'/'..' segment"},
      {"a/.", "bad path 'a/.': '.'/'..' segment"},
      // the first failing rule gives the reason
      {"/a\\b:c", "bad path '/a\\b:c': leading '/'"},
      {"a\\b:c", "bad path 'a\\b:c': '\\' separator"},
      {"a//../b", "bad path 'a//../b': empty segment"},
      {"../a//b", "bad path '../a//b': '.'/'..' segment"},
      // Texts show control characters escaped, so a refused name cannot start a log line.
      {std::string("a\0b", 3), "bad path 'a\\0b': NUL byte"},
      {"a\nb", "bad path 'a\\nb': control character"},
      {"x\r", "bad path 'x\\r': control character"},
      {"\x1b[2Jx", "bad path '\\x1b[2Jx': control character"},
      {"del\x7f", "bad path 'del\\x7f': control character"},
      {"c1\xc2\x9b", "bad path 'c1\\u009b': control character"},
      {"a\xc2\xa0"
       "b",
       "ok"},  // U+00A0 is no control character
      {".kelva-update/installed.json",
       "bad path '.kelva-update/installed.json': inside the work area '.kelva-update'"},
      {".kelva-update", "bad path '.kelva-update': inside the work area '.kelva-update'"},
      {"a/.kelva-update/x", "ok"},
      {".kelva-updater", "ok"},
      // What the system can name: a segment of 255 bytes and a path of 4095.
      {std::string(255, 'n'), "ok"},
      {std::string(255, 'n') + "/" + std::string(255, 'm'), "ok"},
      {"a/" + std::string(256, 'n'),
       "bad path 'a/" + std::string(256, 'n') + "': segment longer than 255 bytes"},
      {longest, "ok"},
      {longest + "/x", "bad path '" + longest + "/x': longer than 4095 bytes"},
  };
  std::set<std::string> given;
  for (const Case& c : cases) {
    // The path under test stands second, behind a valid file, so the check has to get past the
    // first entry to find it.
    EXPECT_EQ(result_of(manifest({file("ok", 0), file(c.path, 0)})), c.error) << c.path;
    // Keeps the reason alone: the first "': " closes the quoted path, and 3 skips the quote, colon
    // and space. "bad path 'a//b': empty segment" gives "empty segment". No path in the table may
    // contain "': ", or the cut would come too early.
    if (c.error != "ok") given.insert(c.error.substr(c.error.find("': ") + 3));
  }
  // The list of reasons the rules give (which the fuzz target judges refusals by) is exactly
  // what they give: none missing, none that no rule gives.
  const std::span<const std::string> reasons = path_rule_reasons();
  EXPECT_EQ(given, std::set<std::string>(reasons.begin(), reasons.end()));
  // The comparison of sets would not notice a reason listed twice; the count does.
  EXPECT_EQ(given.size(), reasons.size());
}

// The schema comes before the files, so schema 2 with an empty path reports the schema. Files are
// then taken one after the other: 'x' without its piece is reported before the bad path '/y'
// behind it. Paths that differ in case, 'a/b' and 'a/B', are no duplicates.
TEST(ValidateManifest, ChecksInOrder) {
  // Pieces must follow each other from offset 0: sizes 4 and 6 fill a file of 10, while a second
  // piece at 5 or 3 leaves a gap or overlaps, as 4 is expected. A piece of size 0 does not move
  // the expected offset. In the wrapped case the largest u64 plus 1 comes to 0, which equals the
  // file's size, so the overflow has to be noticed while adding.
  struct Case {
    const char* name;
    Manifest m;
    std::string error;
  } cases[] = {
      {"empty manifest", manifest({}), "ok"},
      {"schema first", manifest({file("", 1)}, 2), "manifest schema 2 (expected 1)"},
      {"schema 0", manifest({}, 0), "manifest schema 0 (expected 1)"},
      {"duplicate", manifest({file("a/b", 0), file("a/B", 0), file("a/b", 0)}),
       "manifest: duplicate path 'a/b'"},
      {"path before tiling", manifest({file("x", 1), file("/y", 1)}),
       "manifest: 'x': chunks sum 0 != file size 1"},
      {"second file path", manifest({file("x", 0), file("/y", 0)}), "bad path '/y': leading '/'"},
      {"tiled", manifest({file("f", 10, {piece(0, 4), piece(4, 6)})}), "ok"},
      {"zero-size pieces pass", manifest({file("f", 4, {piece(0, 0), piece(0, 4), piece(4, 0)})}),
       "ok"},
      {"gap", manifest({file("f", 10, {piece(0, 4), piece(5, 5)})}),
       "manifest: 'f': chunk at offset 5 while 4 expected (gap/overlap)"},
      {"overlap", manifest({file("f", 10, {piece(0, 4), piece(3, 6)})}),
       "manifest: 'f': chunk at offset 3 while 4 expected (gap/overlap)"},
      {"not from zero", manifest({file("f", 4, {piece(1, 4)})}),
       "manifest: 'f': chunk at offset 1 while 0 expected (gap/overlap)"},
      {"short", manifest({file("f", 10, {piece(0, 4), piece(4, 4)})}),
       "manifest: 'f': chunks sum 8 != file size 10"},
      {"long", manifest({file("f", 3, {piece(0, 4)})}),
       "manifest: 'f': chunks sum 4 != file size 3"},
      {"no pieces", manifest({file("f", 5)}), "manifest: 'f': chunks sum 0 != file size 5"},
      {"wrapped sum",
       manifest({file("f", 0,
                      {piece(0, std::numeric_limits<std::uint64_t>::max()),
                       piece(std::numeric_limits<std::uint64_t>::max(), 1)})}),
       "manifest: 'f': chunks sum overflows u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_of(c.m), c.error) << c.name;
}

// A list long enough to be checked in blocks on several threads (one for every 32,768 files)
// still gives the failure that checking file after file finds first: its path, then a repeat
// of an earlier path, then its pieces.
TEST(ValidateManifest, LongListsGiveTheFirstFailureInOrder) {
  std::vector<FileEntry> files;
  // 70,000 files are more than twice 32,768, enough for several threads by the rule above. Each
  // has its own path and size 0, so the unchanged list is valid.
  for (int i = 0; i < 70000; ++i) files.push_back(file("d/f" + std::to_string(i), 0));
  using Change = std::function<void(std::vector<FileEntry>&)>;
  const auto bad_path = [](int i) { return Change([i](auto& f) { f[i].path = "/x"; }); };
  // A size of 1 with no pieces gives "chunks sum 0 != file size 1".
  const auto bad_pieces = [](int i) { return Change([i](auto& f) { f[i].size = 1; }); };
  // File i takes the path of file `of`. The failure belongs to the later of the two, so the cases
  // pass an `of` below i.
  const auto repeat = [](int i, int of) {
    return Change([i, of](auto& f) { f[i].path = f[of].path; });
  };
  // The lower file number has to win whatever the kind of failure: 2100 before 48500, 1023 before
  // 1024, 6000 before 6001. Where file 6000 is both a repeat and short of pieces, the repeat is
  // reported.
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string error;
  } cases[] = {
      {"valid", {}, "ok"},
      {"repeat late", {repeat(69000, 10)}, "manifest: duplicate path 'd/f10'"},
      {"earlier block wins", {bad_pieces(48500), bad_path(2100)}, "bad path '/x': leading '/'"},
      {"block edge",
       {bad_path(1024), bad_pieces(1023)},
       "manifest: 'd/f1023': chunks sum 0 != file size 1"},
      {"path before a later repeat",
       {bad_path(5000), repeat(7000, 1)},
       "bad path '/x': leading '/'"},
      {"repeat before a later path",
       {repeat(4000, 1), bad_path(5000)},
       "manifest: duplicate path 'd/f1'"},
      {"repeat before its own pieces",
       {repeat(6000, 1), bad_pieces(6000)},
       "manifest: duplicate path 'd/f1'"},
      {"pieces before a later repeat",
       {bad_pieces(6000), repeat(6001, 1)},
       "manifest: 'd/f6000': chunks sum 0 != file size 1"},
      {"last file", {repeat(69999, 69998)}, "manifest: duplicate path 'd/f69998'"},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so no change reaches the next one.
    std::vector<FileEntry> changed = files;
    for (const Change& change : c.changes) change(changed);
    EXPECT_EQ(result_of(manifest(std::move(changed))), c.error) << c.name;
  }
}

TEST(SplitAtChar, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_at_char("", '/'), V{""});
  EXPECT_EQ(split_at_char("a", '/'), V{"a"});
  // The parentheses keep the macro from taking the comma inside the braces as one between its
  // arguments.
  EXPECT_EQ(split_at_char("a/b", '/'), (V{"a", "b"}));
  // Three separators give four pieces: n separators always make n + 1, even at the ends or side by
  // side.
  EXPECT_EQ(split_at_char("/a//", '/'), (V{"", "a", "", ""}));
  EXPECT_EQ(split_at_char("==", '='), (V{"", "", ""}));
}

}  // namespace
}  // namespace kelvaro::test
