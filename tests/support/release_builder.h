#pragma once

// Signed releases as the publisher makes them, for the tests, the tools and the demo.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/own_version.h"
#include "base/result.h"
#include "engine/download.h"  // chunk_object_path
#include "format/model.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace kelvaro::test {

// An Ed25519 signing key of a publisher. Keys are made at run time and never committed.
class SigningKey {
 public:
  static Result<SigningKey> generate();
  // A PEM (PKCS #8) private key file as `save` writes it.
  static Result<SigningKey> load(const std::filesystem::path& file);
  // Writes the private key as PEM, readable by the owner only (mode 0600).
  Status save(const std::filesystem::path& file) const;

  // The raw 32-byte public key as 64 lowercase hexadecimal digits (what --pubkey takes).
  std::string public_hex() const;
  // The detached signature text of `bytes`: standard Base64 of the 64-byte signature,
  // padding included, and a newline.
  Result<std::string> sign(std::string_view bytes) const;

 private:
  explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// What one published build looks like. The defaults give a valid, signed release.
struct ReleaseOptions {
  std::string channel = "stable";
  std::string platform = "linux-x64";
  std::uint64_t build = 1;
  std::string version = "1.0.0";
  std::string prefix = "kelvaro";
  std::string electron = "30.0.0";
  std::string created = "2026-01-01T00:00:00Z";
  std::string date = "2026-01-01";
  bool critical = false;
  std::string updater_version{kOwnVersion};  // the feed's `updater.version`
  // The release notes document; none publishes no notes (the feed then names none).
  std::optional<ReleaseNotes> notes = ReleaseNotes{{"Исправления", "Fixes"}, {"", ""}};
  bool keep_history = true;  // keep the history of a feed already in the tree
  int zstd_level = 3;
  // Hooks that change the records just before they are written and signed, for hostile
  // variants (another build or platform, bad paths, wrong zsize, another channel...).
  std::function<void(Manifest&)> edit_manifest;
  std::function<void(Feed&)> edit_feed;
};

// Paths are relative to the tree's root, as a client requests them.
struct PublishedRelease {
  Manifest manifest;
  Feed feed;
  std::string manifest_path;  // "{channel}/manifest-{build}-{platform}.json"
  std::string notes_path;     // "{channel}/notes-{build}.json", empty without notes
  std::string feed_path;      // "{channel}/feed-{platform}.json"
};

// Cuts every regular file below `source` (symbolic links followed, sorted by path bytes) with
// the content-defined chunker, writes each distinct chunk once as a zstd object under `root`,
// and gives the files' entries (mode = the file's permission bits).
Result<std::vector<FileEntry>> publish_chunks(const std::filesystem::path& source,
                                              const std::filesystem::path& root,
                                              int zstd_level = 3);

// Writes `bytes` at root/path and its detached signature at root/path.sig.
Status publish_document(const std::filesystem::path& root, std::string_view path,
                        std::string_view bytes, const SigningKey& key);
// (Re)writes root/path.sig for the file as it is now.
Status sign_document(const std::filesystem::path& root, std::string_view path,
                     const SigningKey& key);

// Publishes the records as pretty JSON with signatures; gives the document's path.
Result<std::string> publish_manifest(const std::filesystem::path& root, std::string_view channel,
                                     const Manifest& manifest, const SigningKey& key);
Result<std::string> publish_feed(const std::filesystem::path& root, const Feed& feed,
                                 const SigningKey& key);

// The whole build: chunks, manifest, notes and the feed that names it as latest, with the
// earlier builds of an existing feed kept in `history` after the new one.
Result<PublishedRelease> publish_release(const std::filesystem::path& source,
                                         const std::filesystem::path& root,
                                         const ReleaseOptions& options, const SigningKey& key);

// The feed of root/{channel}/feed-{platform}.json, read back (none when there is none).
Result<std::optional<Feed>> read_published_feed(const std::filesystem::path& root,
                                                std::string_view channel,
                                                std::string_view platform);

// Hostile changes of a published tree (paths relative to root):
// invert the bits of one byte of a file (a document changed after signing, a corrupt object);
Status corrupt_byte(const std::filesystem::path& root, std::string_view path, std::uint64_t offset);
// cut a file to `size` bytes (a cut-off zstd object);
Status truncate_file(const std::filesystem::path& root, std::string_view path, std::uint64_t size);
// write any bytes at a path (a non-UTF-8 signature, a hand-made document);
Status write_raw(const std::filesystem::path& root, std::string_view path, std::string_view bytes);
// store a valid zstd object of other content under a chunk's name (a content mismatch).
Status replace_chunk_content(const std::filesystem::path& root, std::string_view hash,
                             std::string_view content);

}  // namespace kelvaro::test
