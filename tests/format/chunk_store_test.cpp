/*
 * Exercises a folder of zstd-compressed pieces, each filed under the BLAKE3 hash of its
 * decompressed content. make_piece builds the input with the zstd and b3sum commands, and the
 * tests follow it through chunk_path, chunk_put, chunk_exists and chunk_get. chunk_put stores the
 * bytes as given; decoding and comparing the hash happen in chunk_get, which is why the damaged
 * pieces are stored without complaint and fail only when read.
 */
#include "format/chunk_store.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

// Returns the command's standard output as raw bytes, read with fread because a compressed frame
// may contain zero bytes and has no lines. A non-zero exit status marks the test as failed, but
// the output collected so far is still returned.
std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Reference tools: the zstd command compresses, b3sum names the content.
struct Piece {
  std::string content;
  // Hash of content, not of compressed; the store uses it as the piece's name.
  std::string hash;
  std::vector<std::uint8_t> compressed;
};

// Each call overwrites the same plain.bin. That works because run waits for its command in pclose,
// so nothing still reads the file when the next call begins.
Piece make_piece(const TempDir& dir, const std::string& content, bool content_size = true) {
  const auto plain = dir / "plain.bin";
  write_file(plain, content);
  // b3sum ends its line with a newline; the first 64 characters are the digest alone.
  Piece piece{content, run(fmt::format("b3sum --no-names '{}'", plain.string())).substr(0, 64), {}};
  // From standard input the frame does not declare its content size.
  const std::string zstd = content_size ? fmt::format("zstd -q -c '{}'", plain.string())
                                        : fmt::format("zstd -q -c < '{}'", plain.string());
  piece.compressed = to_bytes(run(zstd));
  return piece;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 7;
  for (auto& c : s) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>((x >> 24) % 16 + 'a');  // compressible, yet not trivially
  }
  return s;
}

TEST(ChunkStore, PutsUnderTheFirstTwoCharactersAndGetsVerifiedContent) {
  TempDir dir;
  const ChunkStore store{dir / "chunks"};
  for (bool content_size : {true, false}) {
    // Size 0 still gives a frame on disk, so empty content must come back as a success with no
    // bytes. 100000 bytes fit into one zstd block, which holds at most 128 KiB, while 5 MiB need
    // many.
    for (std::size_t size : {0u, 100000u, 5u << 20}) {
      SCOPED_TRACE(fmt::format("size {} declared {}", size, content_size));
      const Piece piece = make_piece(dir, pattern(size), content_size);
      const auto path = chunk_path(store, piece.hash);
      EXPECT_EQ(path, store.root / piece.hash.substr(0, 2) / (piece.hash + ".zst"));
      EXPECT_FALSE(chunk_exists(store, piece.hash));
      ASSERT_TRUE(chunk_put(store, piece.hash, piece.compressed));
      EXPECT_TRUE(chunk_exists(store, piece.hash));
      EXPECT_EQ(read_file(path), text_of(piece.compressed));
      EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
      const auto got = chunk_get(store, piece.hash);
      ASSERT_TRUE(got) << got.error();
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
      EXPECT_TRUE(text_of(*got) == piece.content);
      // The second outer round produces the same contents and so the same hashes; a piece left
      // here would break its check that nothing is stored yet.
      std::filesystem::remove(path);
    }
  }
}

TEST(ChunkStore, ExistingPieceIsNotRewrittenAndLeftoverTemporaryIsReplaced) {
  TempDir dir;
  const ChunkStore store{dir.path()};
  const Piece piece = make_piece(dir, "hello");
  const auto path = chunk_path(store, piece.hash);
  write_file(path.string() + ".tmp", "left by a failed write, longer than the piece");
  ASSERT_TRUE(chunk_put(store, piece.hash, piece.compressed));
  EXPECT_EQ(read_file(path), text_of(piece.compressed));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  // A piece already under this name makes the put succeed without writing, and the first content
  // stays.
  ASSERT_TRUE(chunk_put(store, piece.hash, to_bytes("other bytes")));
  EXPECT_EQ(read_file(path), text_of(piece.compressed));
}

TEST(ChunkStore, PutErrorsNameTheFailingStep) {
  TempDir dir;
  const auto bytes = to_bytes("data");
  write_file(dir / "file", "x");
  const ChunkStore blocked{dir / "file"};
  // Four characters are enough here: chunk_put does not insist on a full 64-character digest, so
  // short made-up names can reach the file steps.
  auto status = chunk_put(blocked, "abcd", bytes);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fmt::format("create dir {}: Not a directory (os error 20)",
                                        (dir / "file/ab").string()));

  // The temporary name is taken by a folder, which is left alone.
  const ChunkStore store{dir / "chunks"};
  const auto tmp = chunk_path(store, "abcd").string() + ".tmp";
  // This makes the folders above the temporary name as well, so the put gets past creating folders
  // and fails at the write.
  std::filesystem::create_directories(tmp);
  status = chunk_put(store, "abcd", bytes);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fmt::format("write {}: File exists (os error 17)", tmp));
  EXPECT_FALSE(chunk_exists(store, "abcd"));
}

TEST(ChunkStore, LinksInTheStoreAreNeverFollowed) {
  TempDir dir;
  const Piece piece = make_piece(dir, "hello");
  write_file(dir / "outside/victim", "outside");
  const auto store = create_chunk_store(dir / "chunks");
  ASSERT_TRUE(store);
  const auto path = chunk_path(*store, piece.hash);
  const auto folder = path.parent_path();
  // A link in the piece's folder's place, then at the piece's place and its temporary's.
  std::filesystem::create_directory_symlink(dir / "outside", folder);
  EXPECT_FALSE(chunk_exists(*store, piece.hash));
  // The link gives way to a real folder. Had it been followed, the piece would have landed in
  // outside, which the entry count at the end would reveal.
  ASSERT_TRUE(chunk_put(*store, piece.hash, piece.compressed));
  EXPECT_FALSE(std::filesystem::is_symlink(folder));
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir / "outside/victim", path);
  std::filesystem::create_symlink(dir / "outside/victim", path.string() + ".tmp");
  // A link does not count as a stored piece even though victim exists. The put further down relies
  // on this, because for an existing piece it would return without writing.
  EXPECT_FALSE(chunk_exists(*store, piece.hash));
  auto got = chunk_get(*store, piece.hash);
  ASSERT_FALSE(got);
  // Linux gives errno 40 not only for a cycle of links but also when an open is told not to follow
  // a link at the end of the path.
  EXPECT_EQ(
      got.error(),
      fmt::format("read chunk {}: Too many levels of symbolic links (os error 40)", path.string()));
  ASSERT_TRUE(chunk_put(*store, piece.hash, piece.compressed));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(chunk_get(*store, piece.hash));
  ASSERT_TRUE(chunk_remove(*store, piece.hash));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  EXPECT_EQ(read_file(dir / "outside/victim"), "outside");
  // victim must be the only entry; a second one would have been written through a link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "outside"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ChunkStore, DecodesEveryFrameOneAfterAnother) {
  TempDir dir;
  const Piece first = make_piece(dir, pattern(70000));
  const Piece second = make_piece(dir, "tail", false);
  auto both = first.compressed;
  // Two complete frames back to back make one piece, and its hash covers the joined content.
  // Stopping after the first frame would give 70000 bytes and a hash mismatch.
  both.insert(both.end(), second.compressed.begin(), second.compressed.end());
  const std::string content = first.content + second.content;
  const Piece reference = make_piece(dir, content);

  const ChunkStore store{dir / "chunks"};
  ASSERT_TRUE(chunk_put(store, reference.hash, both));
  const auto got = chunk_get(store, reference.hash);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(text_of(*got) == content);
  const auto hashed = zstd_decode_blake3_hex(both);
  ASSERT_TRUE(hashed);
  EXPECT_EQ(*hashed, reference.hash);
}

TEST(ChunkStore, DamagedOrMissingPiecesFailWithContext) {
  TempDir dir;
  const ChunkStore store{dir / "chunks"};
  const Piece piece = make_piece(dir, pattern(300000));
  const Piece other = make_piece(dir, "other content");
  auto cut = piece.compressed;
  // Half a frame keeps its valid start, so decoding begins and then runs out of input, whereas the
  // plain text below is refused at its first bytes.
  cut.resize(cut.size() / 2);
  std::string upper = piece.hash;
  // The hash is compared as text. The content is right in this case, but the computed digest is
  // lower-case and so differs from the name.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));

  struct Case {
    const char* name;
    std::string hash;
    std::vector<std::uint8_t> stored;  // empty: nothing stored
    std::string text;
  };
  const std::vector<Case> cases{
      {"missing",
       piece.hash,
       {},
       fmt::format("read chunk {}: No such file or directory (os error 2)",
                   chunk_path(store, piece.hash).string())},
      {"cut short", piece.hash, cut,
       fmt::format("zstd decode chunk {}: incomplete frame", piece.hash)},
      {"not zstd", piece.hash, to_bytes("plain text, no frame"),
       fmt::format("zstd decode chunk {}: Unknown frame descriptor", piece.hash)},
      {"other content", piece.hash, other.compressed,
       fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", piece.hash,
                   other.hash)},
      {"upper-case hash", upper, piece.compressed,
       fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", upper,
                   piece.hash)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A piece left by the previous case would make chunk_put keep the old bytes when both use the
    // same hash. chunk_put creates the folders again.
    std::filesystem::remove_all(store.root);
    if (!c.stored.empty()) {
      ASSERT_TRUE(chunk_put(store, c.hash, c.stored));
    }
    const auto got = chunk_get(store, c.hash);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
    // The store never deletes a damaged piece.
    EXPECT_EQ(chunk_exists(store, c.hash), !c.stored.empty());
  }
}

TEST(ChunkStore, HashTextsThatCouldLeaveTheFolderAreRefused) {
  TempDir dir;
  const ChunkStore store{dir / "store/chunks"};
  std::filesystem::create_directories(store.root);
  write_file(dir / "store/victim.zst", "outside");
  const auto bytes = to_bytes("data");
  // Refused are texts too short for the two-character folder and those with separators, dots or a
  // zero byte. The last one needs its explicit length, since the literal would otherwise end at
  // the zero.
  for (const std::string& hash :
       std::vector<std::string>{"", "a", "..", "../victim", "ab/../../victim", "ab\\x", "a.",
                                "ab.zst", std::string("ab\0cd", 5)}) {
    SCOPED_TRACE(hash);
    EXPECT_TRUE(chunk_path(store, hash).empty());
    EXPECT_FALSE(chunk_exists(store, hash));
    const std::string text = fmt::format("invalid chunk hash \"{}\"", hash);
    const auto put = chunk_put(store, hash, bytes);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), text);
    const auto got = chunk_get(store, hash);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
  }
  // A refused hash must not even leave its two-character folder behind.
  EXPECT_TRUE(std::filesystem::is_empty(store.root));
  EXPECT_EQ(read_file(dir / "store/victim.zst"), "outside");
}

TEST(ZstdDecode, RefusesOutputAboveTheLimit) {
  TempDir dir;
  for (bool content_size : {true, false}) {
    SCOPED_TRACE(content_size);
    const Piece piece = make_piece(dir, std::string(1 << 20, 'z'), content_size);
    // The limit is inclusive: 1048576 bytes pass with a limit of 1048576 and fail with 1048575.
    // Both kinds of frame are tried because one without a declared size gives its length away only
    // while it is being decoded.
    const auto exact = zstd_decode(piece.compressed, 1 << 20);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), std::size_t{1} << 20);
    const auto over = zstd_decode(piece.compressed, (1 << 20) - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), fmt::format("decompressed size exceeds {} bytes", (1 << 20) - 1));
    // Hashing without keeping the output has no limit to meet.
    EXPECT_EQ(zstd_decode_blake3_hex(piece.compressed), piece.hash);
  }
}

}  // namespace
}  // namespace kelvaro::test
