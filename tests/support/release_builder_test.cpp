/*
 * Publishes small releases into a temporary tree and checks them from the reader's side: documents
 * are read back from disk, signatures are verified with OpenSSL as well as with the project's own
 * verifier, and files are rebuilt from their chunks. The fixture makes a new source folder and
 * signing key for each test, so the tests share no files. The last test damages one tree step by
 * step, and its later steps depend on the state the earlier ones left.
 */
#include "tests/support/release_builder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zstd.h>

#include <map>
#include <random>
#include <set>

#include "format/base64.h"
#include "format/blake3_hash.h"
#include "format/signature.h"
#include "format/validate_manifest.h"
#include "tests/support/files.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes on every run, so chunk borders do not move between runs. Each
// byte is the low eight bits of one generator value.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Ed25519 verification with OpenSSL alone, over the exact bytes of the document.
bool openssl_verifies(const std::string& public_hex, std::string_view document,
                      std::string_view sig_text) {
  // The newline is a required part of the signature text; it is cut off before decoding.
  if (sig_text.empty() || sig_text.back() != '\n') return false;
  auto signature = base64_decode(sig_text.substr(0, sig_text.size() - 1));
  auto raw = from_hex(public_hex);
  if (!signature || !raw || signature->size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The checks stop at the first failure, so a null key or context is not used; both free
  // functions below accept null.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature->data(), signature->size(),
                                   reinterpret_cast<const unsigned char*>(document.data()),
                                   document.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The decoded bytes of one zstd object, or none when it does not decode.
std::optional<std::string> unzstd(const std::string& object) {
  const auto size = ZSTD_getFrameContentSize(object.data(), object.size());
  // The buffer is sized from the frame header, so the two special values must be refused before
  // they are taken for a length. An object without a recorded content size therefore counts as not
  // decodable.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  std::string out(size, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), object.data(), object.size());
  if (ZSTD_isError(n) || n != size) return std::nullopt;
  return out;
}

// Gives each test its own source folder, output tree and key; files_ holds the expected content by
// relative path.
class ReleaseBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // The process id and the test's name keep parallel runs apart; an empty TMPDIR counts as
    // unset.
    dir_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
           ("release_builder_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by a run that did not finish may have this
    // name.
    fs::remove_all(dir_);
    source_ = dir_ / "source";
    root_ = dir_ / "tree";
    // Several chunks, a file repeated under another name, an empty file, an executable.
    files_["kelvaro"] = random_bytes(9'000'000, 1);
    // This file and its copy below have the same chunks, which lets the download estimate be
    // tested for counting them once.
    files_["resources/app.pak"] = random_bytes(300'000, 2);
    files_["resources/copy.pak"] = files_["resources/app.pak"];
    files_["locales/empty.txt"] = "";
    files_["README"] = "hello\n";
    for (const auto& [path, content] : files_) {
      write_file(source_ / path, content);
      // Set explicitly so that the modes expected in the manifest do not depend on the umask.
      fs::permissions(source_ / path, fs::perms(path == "kelvaro" ? 0755 : 0644));
    }
    auto key = SigningKey::generate();
    ASSERT_TRUE(key.has_value()) << key.error();
    key_ = std::make_unique<SigningKey>(*key);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Checks the files on disk with two verifiers, so a mistake shared by the project's own signing
  // and verifying code would still show.
  void expect_signed(const std::string& path) {
    SCOPED_TRACE(path);
    const std::string document = read_file(root_ / path);
    const std::string sig = read_file(root_ / (path + ".sig"));
    EXPECT_TRUE(openssl_verifies(key_->public_hex(), document, sig));
    EXPECT_TRUE(verify_signature({key_->public_hex()}, document, sig));
  }

  fs::path dir_, source_, root_;
  std::map<std::string, std::string> files_;
  // A pointer because SigningKey has no default constructor; SetUp fills it.
  std::unique_ptr<SigningKey> key_;
};

// Follows the tree as a reader would, from the documents to the objects, and compares the result
// with files_ instead of trusting the returned records alone.
TEST_F(ReleaseBuilderTest, ReleaseIsSignedAndItsChunksRebuildEveryFile) {
  ReleaseOptions options;
  options.build = 7;
  options.version = "1.2.3";
  auto release = publish_release(source_, root_, options, *key_);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->manifest_path, "stable/manifest-7-linux-x64.json");
  EXPECT_EQ(release->notes_path, "stable/notes-7.json");
  EXPECT_EQ(release->feed_path, "stable/feed-linux-x64.json");
  for (const auto& path : {release->manifest_path, release->notes_path, release->feed_path}) {
    expect_signed(path);
  }
  // What a client reads back is what was published, and it passes validation.
  auto manifest = read_manifest_json(read_file(root_ / release->manifest_path));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(*manifest, release->manifest);
  EXPECT_TRUE(validate_manifest(*manifest).has_value());
  auto feed = read_feed_json(read_file(root_ / release->feed_path));
  ASSERT_TRUE(feed.has_value()) << feed.error();
  ASSERT_TRUE(feed->latest.has_value());
  EXPECT_EQ(feed->latest->manifest, "manifest-7-linux-x64.json");
  EXPECT_EQ(feed->latest->notes, "notes-7.json");
  // The options leave updater_version at its default, kOwnVersion, so this text has to change
  // together with that constant.
  EXPECT_EQ(feed->updater.version, "0.2.0");
  ASSERT_EQ(feed->history.size(), 1u);
  EXPECT_TRUE(read_release_notes_json(read_file(root_ / release->notes_path)).has_value());

  ASSERT_EQ(manifest->files.size(), files_.size());
  // Works out the estimate again from the manifest on disk, counting a chunk hash the first time
  // it is met.
  std::uint64_t fresh = 0;
  std::set<std::string> seen;
  for (const FileEntry& file : manifest->files) {
    SCOPED_TRACE(file.path);
    std::string rebuilt;
    for (const ChunkRef& chunk : file.chunks) {
      const std::string object = read_file(root_ / chunk_object_path(chunk.hash));
      EXPECT_EQ(object.size(), chunk.zsize);
      auto bytes = unzstd(object);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(blake3_hex(*bytes), chunk.hash);
      EXPECT_EQ(bytes->size(), chunk.size);
      // A chunk must start where the ones before it ended: the first at 0, the second at the size
      // of the first. This rules out gaps and overlaps.
      EXPECT_EQ(chunk.offset, rebuilt.size());
      rebuilt += *bytes;
      if (seen.insert(chunk.hash).second) fresh += chunk.zsize;
    }
    // at() throws for a path that the source did not have, so an invented entry fails the test
    // too.
    EXPECT_EQ(rebuilt, files_.at(file.path));
    EXPECT_EQ(file.blake3, blake3_hex(rebuilt));
    EXPECT_EQ(file.mode, file.path == "kelvaro" ? 0755u : 0644u);
  }
  // Makes sure the large file was really cut up; with a single chunk the offset check above would
  // prove little.
  EXPECT_GT(manifest->files[1].chunks.size(), 2u);  // "kelvaro" after "README"
  EXPECT_EQ(feed->latest->fresh_download_estimate, fresh);
}

// Publishes twice into one tree, with one small file changed between, and compares the number of
// stored objects before and after.
TEST_F(ReleaseBuilderTest, LaterBuildsKeepTheHistoryAndShareUnchangedChunks) {
  ReleaseOptions first;
  // Without notes the first build's history entry names none, which the second feed must carry
  // over unchanged.
  first.notes.reset();
  ASSERT_TRUE(publish_release(source_, root_, first, *key_).has_value());
  std::size_t objects = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "chunks")) {
    objects += e.is_regular_file() ? 1 : 0;
  }
  write_file(source_ / "README", "changed\n");
  ReleaseOptions second;
  second.build = 2;
  second.version = "1.0.1";
  second.critical = true;
  second.updater_version = "0.3.0";
  auto release = publish_release(source_, root_, second, *key_);
  ASSERT_TRUE(release.has_value()) << release.error();
  std::size_t after = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "chunks")) {
    after += e.is_regular_file() ? 1 : 0;
  }
  // The count grows by one and does not stay equal because the old README chunk is not removed;
  // the first manifest still refers to it.
  EXPECT_EQ(after, objects + 1);  // only the changed file's chunk is new
  const Feed& feed = release->feed;
  EXPECT_TRUE(feed.latest->critical);
  EXPECT_EQ(feed.updater.version, "0.3.0");
  ASSERT_EQ(feed.history.size(), 2u);
  // The new build stands first and the entries of the earlier feed follow.
  EXPECT_EQ(feed.history[0].build, 2u);
  EXPECT_EQ(feed.history[0].notes, "notes-2.json");
  EXPECT_EQ(feed.history[1].build, 1u);
  EXPECT_EQ(feed.history[1].notes, std::nullopt);
  EXPECT_TRUE(fs::exists(root_ / "stable/manifest-1-linux-x64.json"));
  expect_signed(release->feed_path);

  // A feed without a latest build keeps the history.
  Feed empty = feed;
  // Channel and platform are unchanged, so publish_feed writes over the feed published above.
  empty.latest.reset();
  auto path = publish_feed(root_, empty, *key_);
  ASSERT_TRUE(path.has_value()) << path.error();
  auto read = read_feed_json(read_file(root_ / *path));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->latest.has_value());
  EXPECT_EQ(read->history.size(), 2u);
  expect_signed(*path);
}

TEST_F(ReleaseBuilderTest, KeyFileIsPrivateAndLoadsBack) {
  const fs::path file = dir_ / "key.pem";
  // The file must exist beforehand with wider bits: the mode given to open applies to new files
  // only, so this tests the explicit chmod in save.
  write_file(file, "old");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(key_->save(file).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = SigningKey::load(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->public_hex(), key_->public_hex());
  EXPECT_EQ(key_->public_hex().size(), 64u);
  auto sig = loaded->sign("document");
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->size(), 89u);  // 88 Base64 characters with "==" padding, and a newline
  EXPECT_TRUE(sig->ends_with("==\n"));
  EXPECT_TRUE(openssl_verifies(key_->public_hex(), "document", *sig));
  // One more byte at the end is enough to break the signature, as it covers the exact bytes.
  EXPECT_FALSE(openssl_verifies(key_->public_hex(), "document\n", *sig));
  // An ordinary text file is refused with an error.
  EXPECT_FALSE(SigningKey::load(source_ / "README").has_value());
}

// Starts with edits made before signing, where the signatures hold, and goes on to changes made
// afterwards, where they do not.
TEST_F(ReleaseBuilderTest, HostileVariantsBreakExactlyWhatTheyName) {
  auto other = SigningKey::generate();
  ASSERT_TRUE(other.has_value());
  ReleaseOptions options;
  options.edit_manifest = [](Manifest& m) {
    // Entries are sorted by path, so 0 is "README" and 1 is "kelvaro", which has chunks to alter.
    m.files[0].path = "../escape";
    m.files[1].chunks[0].zsize += 1;
  };
  options.edit_feed = [](Feed& f) { f.channel = "beta"; };
  auto release = publish_release(source_, root_, options, *key_);
  ASSERT_TRUE(release.has_value()) << release.error();
  // Content edits are signed: the signatures still verify, the content is hostile.
  expect_signed(release->manifest_path);
  expect_signed(release->feed_path);
  // The hook changes the channel inside the feed, not the place where it is stored.
  EXPECT_EQ(release->feed_path, "stable/feed-linux-x64.json");
  EXPECT_EQ(read_feed_json(read_file(root_ / release->feed_path))->channel, "beta");
  auto manifest = read_manifest_json(read_file(root_ / release->manifest_path));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(validate_manifest(*manifest).error(), "bad path '../escape': '.'/'..' segment");
  const ChunkRef& wrong = manifest->files[1].chunks[0];
  // The object itself is intact; the manifest's size for it is one too high.
  EXPECT_NE(fs::file_size(root_ / chunk_object_path(wrong.hash)), wrong.zsize);

  const std::string doc = release->manifest_path;
  // Reads both files again on each call, so it judges the tree as the latest step left it.
  const auto verifies = [&] {
    return openssl_verifies(key_->public_hex(), read_file(root_ / doc),
                            read_file(root_ / (doc + ".sig")));
  };
  ASSERT_TRUE(corrupt_byte(root_, doc, 10).has_value());
  EXPECT_FALSE(verifies());
  // The damaged byte stays in place. Signing again makes the check pass because a signature covers
  // bytes, not whether they are valid JSON.
  ASSERT_TRUE(sign_document(root_, doc, *key_).has_value());
  EXPECT_TRUE(verifies());
  // A well-formed signature by another key must fail against the first key.
  ASSERT_TRUE(sign_document(root_, doc, *other).has_value());
  EXPECT_FALSE(verifies());
  ASSERT_TRUE(write_raw(root_, doc + ".sig", "\xff\xfe\n").has_value());
  EXPECT_EQ(read_file(root_ / (doc + ".sig")), "\xff\xfe\n");

  const std::string hash = manifest->files[1].chunks[0].hash;
  const std::string object = chunk_object_path(hash);
  ASSERT_TRUE(replace_chunk_content(root_, hash, "other bytes").has_value());
  auto decoded = unzstd(read_file(root_ / object));
  ASSERT_TRUE(decoded.has_value());
  // The object decodes without error, so only comparing the hash reveals the swapped content.
  EXPECT_NE(blake3_hex(*decoded), hash);
  // Leaves the four-byte magic number and one byte more, too little for zstd to read the content
  // size.
  ASSERT_TRUE(truncate_file(root_, object, 5).has_value());
  EXPECT_FALSE(unzstd(read_file(root_ / object)).has_value());
  ASSERT_TRUE(corrupt_byte(root_, object, 0).has_value());  // the frame's magic number
  EXPECT_FALSE(unzstd(read_file(root_ / object)).has_value());
  // The object is now five bytes long, so 4 is the last valid offset and 5 tests the limit
  // exactly.
  EXPECT_FALSE(corrupt_byte(root_, object, 5).has_value());  // past the end
}

}  // namespace
}  // namespace kelvaro::test
