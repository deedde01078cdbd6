/*
 * Turns a source folder into a signed release tree: files are cut into content-defined chunks,
 * stored as zstd objects named by the BLAKE3 hash of the uncompressed bytes, and JSON documents
 * that refer to them get a detached Ed25519 signature beside them. publish_release runs the steps
 * in the order chunks, manifest, notes, feed, so the feed is replaced after the documents it names
 * are in place. Errors travel up as Result or Status; the first one stops the work and leaves what
 * was already written. The functions at the end alter a published tree without signing anything
 * again.
 */
#include "tests/support/release_builder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "engine/cdc.h"
#include "format/atomic_write.h"
#include "format/blake3_hash.h"
#include "format/json_writer.h"

namespace kelvaro::test {

namespace fs = std::filesystem;

namespace {

std::string openssl_error(std::string_view what) {
  return fmt::format("{}: openssl error", what);
}

// A file of the tree, atomically: the test server may be serving the old one meanwhile.
Status write_file(const fs::path& file, std::string_view bytes) {
  return write_atomic(file, bytes);
}

Result<std::string> read_file(const fs::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return fail(fmt::format("read {}: {}", file.string(), bytes.error()));
  return bytes;
}

// Owns one compression context, which publish_chunks reuses for the chunks of all files. Do not
// copy it: both copies would free the same context.
struct ZstdContext {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ~ZstdContext() { ZSTD_freeCCtx(cctx); }
};

Result<std::string> compress(ZSTD_CCtx* cctx, std::span<const std::uint8_t> bytes, int level) {
  // The bound is zstd's worst case for this input size, so the output cannot run out of room; the
  // resize below cuts it to the real length.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n =
      ZSTD_compressCCtx(cctx, out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) return fail(fmt::format("zstd compress: {}", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

// Writes the object unless the tree has it already; gives its size.
Result<std::uint64_t> put_chunk(ZSTD_CCtx* cctx, const fs::path& root, const std::string& hash,
                                std::span<const std::uint8_t> bytes, int level) {
  const fs::path file = root / chunk_object_path(hash);
  std::error_code ec;
  // The name comes from the uncompressed bytes, so an existing object is taken as it is, without
  // reading it. The size given is that of the stored object, which stays right for the manifest
  // even when it was packed at another level.
  if (const auto size = fs::file_size(file, ec); !ec) return size;
  auto packed = compress(cctx, bytes, level);
  if (!packed) return forward_error(packed);
  if (auto written = write_file(file, *packed); !written) return forward_error(written);
  return packed->size();
}

// Reads the file once: the same pass feeds the whole-file hash, stores the chunks and adds up the
// size. A file that yields no chunk keeps size 0 and an empty chunk list.
Result<FileEntry> publish_file(ZSTD_CCtx* cctx, const fs::path& file, std::string rel,
                               const fs::path& root, int level) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return fail(fmt::format("stat {}: {}", file.string(), last_os_error()));
  }
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("open {}: {}", file.string(), last_os_error()));
  FileEntry entry;
  entry.path = std::move(rel);
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755 becomes
  // 0755.
  entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  Blake3Hasher whole;
  auto status = cdc_for_each(cdc_fd_reader(fd.get()), [&](const CdcChunk& chunk) -> Status {
    whole.update(chunk.bytes);
    // The stored size is not known until put_chunk returns, so it starts as 0 and is set before
    // the entry takes the reference.
    ChunkRef ref{blake3_hex(chunk.bytes), chunk.offset, chunk.length, 0};
    auto zsize = put_chunk(cctx, root, ref.hash, chunk.bytes, level);
    if (!zsize) return forward_error(zsize);
    ref.zsize = *zsize;
    entry.size += chunk.length;
    entry.chunks.push_back(std::move(ref));
    return {};
  });
  if (!status) return fail(fmt::format("{}: {}", file.string(), status.error()));
  entry.blake3 = whole.hex();
  return entry;
}

template <class Record>
Result<std::string> pretty(const Record& record) {
  return write_json_pretty(to_json_value(record));
}

}  // namespace

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return fail(openssl_error("ed25519 key generation"));
  // Copies of a SigningKey share this one key object; the last copy to go frees it.
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

Result<SigningKey> SigningKey::load(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return fail(fmt::format("open {}: {}", file.string(), last_os_error()));
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  // EVP_PKEY_free accepts null, so a file that does not parse and a key of another type can share
  // this branch.
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return fail(fmt::format("{}: not an Ed25519 private key", file.string()));
  }
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

Status SigningKey::save(const fs::path& file) const {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail(fmt::format("create {}: {}", file.string(), last_os_error()));
  // An existing file keeps its old bits on open, so set them explicitly.
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail(fmt::format("chmod {}: {}", file.string(), last_os_error()));
  }
  std::FILE* out = ::fdopen(fd.get(), "wb");
  if (out == nullptr) return fail(fmt::format("open {}: {}", file.string(), last_os_error()));
  fd.release();  // the stream owns it now
  const int ok = PEM_write_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  // The stream is closed first and whatever PEM_write_PrivateKey gave, so it does not leak, and an
  // error in flushing the buffered text is seen as well.
  if (std::fclose(out) != 0 || ok != 1) return fail(fmt::format("write {}: failed", file.string()));
  return {};
}

std::string SigningKey::public_hex() const {
  std::uint8_t raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
  return to_hex(std::span(raw, size));
}

Result<std::string> SigningKey::sign(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::uint8_t signature[64];
  std::size_t size = sizeof signature;
  // No digest is named because Ed25519 hashes the message itself; OpenSSL signs with it in one
  // call over the whole message, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      size != sizeof signature) {
    return fail(openssl_error("ed25519 sign"));
  }
  // 64 bytes make 22 groups of three, the last one padded, so 88 characters; the 89th place is for
  // the NUL that EVP_EncodeBlock adds. The count it returns leaves the NUL out, and the newline
  // then brings the text to 89 characters.
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, signature, sizeof signature);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) + "\n";
}

Result<std::vector<FileEntry>> publish_chunks(const fs::path& source, const fs::path& root,
                                              int zstd_level) {
  std::vector<std::pair<std::string, fs::path>> files;
  try {
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      // A link to a regular file passes and is published with its target's content; a link to a
      // folder is not entered, as the iterator has no option set for that.
      if (entry.is_regular_file()) {
        files.emplace_back(entry.path().lexically_relative(source).generic_string(), entry.path());
      }
    }
  } catch (const fs::filesystem_error& e) {
    return fail(fmt::format("walk {}: {}", source.string(), e.what()));
  }
  // The walk gives no fixed order, so sorting makes the manifest repeatable. The relative path
  // decides, byte by byte: "README" comes before "kelvaro" because capitals sort first.
  std::sort(files.begin(), files.end());
  ZstdContext zstd;
  std::vector<FileEntry> entries;
  for (auto& [rel, file] : files) {
    auto entry = publish_file(zstd.cctx, file, rel, root, zstd_level);
    if (!entry) return forward_error(entry);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Status publish_document(const fs::path& root, std::string_view path, std::string_view bytes,
                        const SigningKey& key) {
  // Signing comes before both writes, so when it fails the old document and its signature stay
  // untouched.
  auto signature = key.sign(bytes);
  if (!signature) return forward_error(signature);
  if (auto written = write_file(root / path, bytes); !written) return forward_error(written);
  return write_file(root / (std::string(path) + ".sig"), *signature);
}

Status sign_document(const fs::path& root, std::string_view path, const SigningKey& key) {
  // Signs what is on disk now, so a document altered in place gets a matching signature again.
  auto bytes = read_file(root / path);
  if (!bytes) return forward_error(bytes);
  auto signature = key.sign(*bytes);
  if (!signature) return forward_error(signature);
  return write_file(root / (std::string(path) + ".sig"), *signature);
}

Result<std::string> publish_manifest(const fs::path& root, std::string_view channel,
                                     const Manifest& manifest, const SigningKey& key) {
  // Build and platform come from the record, the channel from the caller. When edit_manifest turns
  // build 7 into 8, the file becomes manifest-8-..., while the feed of publish_release still names
  // manifest-7-....
  const std::string path =
      fmt::format("{}/manifest-{}-{}.json", channel, manifest.build, manifest.platform);
  auto bytes = pretty(manifest);
  if (!bytes) return forward_error(bytes);
  if (auto done = publish_document(root, path, *bytes, key); !done) {
    return forward_error(done);
  }
  return path;
}

Result<std::string> publish_feed(const fs::path& root, const Feed& feed, const SigningKey& key) {
  // Here the feed's own channel and platform choose the path, so a feed that says "beta" is
  // written below beta/.
  const std::string path = fmt::format("{}/feed-{}.json", feed.channel, feed.platform);
  auto bytes = pretty(feed);
  if (!bytes) return forward_error(bytes);
  if (auto done = publish_document(root, path, *bytes, key); !done) {
    return forward_error(done);
  }
  return path;
}

Result<std::optional<Feed>> read_published_feed(const fs::path& root, std::string_view channel,
                                                std::string_view platform) {
  const fs::path file = root / fmt::format("{}/feed-{}.json", channel, platform);
  std::error_code ec;
  // No feed yet is a success with an empty value, as for a channel's first release. A feed that is
  // there but cannot be read or parsed is an error, so publish_release stops instead of
  // overwriting its history.
  if (!fs::exists(file, ec)) return std::optional<Feed>();
  auto bytes = read_file(file);
  if (!bytes) return forward_error(bytes);
  auto feed = read_feed_json(*bytes);
  if (!feed) return fail(fmt::format("{}: {}", file.string(), feed.error()));
  return std::optional<Feed>(std::move(*feed));
}

Result<PublishedRelease> publish_release(const fs::path& source, const fs::path& root,
                                         const ReleaseOptions& options, const SigningKey& key) {
  auto files = publish_chunks(source, root, options.zstd_level);
  if (!files) return forward_error(files);
  PublishedRelease out;
  Manifest& m = out.manifest;
  // The values are matched by position, so their order must follow the order of the fields in
  // Manifest.
  m = Manifest{1,
               options.build,
               options.version,
               options.prefix,
               options.platform,
               options.electron,
               options.created,
               std::move(*files)};
  // The install size counts every file in full, the fresh download each distinct chunk once at its
  // packed size. Two equal files of 300,000 bytes add 600,000 to the first, but their chunks only
  // once to the second.
  std::uint64_t install_size = 0, fresh = 0;
  std::set<std::string> seen;
  for (const auto& file : m.files) {
    install_size += file.size;
    for (const auto& chunk : file.chunks) {
      if (seen.insert(chunk.hash).second) fresh += chunk.zsize;
    }
  }
  // Runs after the sums above, so sizes changed by the hook do not reach the feed's totals. As m
  // refers into out, the caller gets the edited manifest back.
  if (options.edit_manifest) options.edit_manifest(m);
  auto manifest_path = publish_manifest(root, options.channel, m, key);
  if (!manifest_path) return forward_error(manifest_path);
  out.manifest_path = *manifest_path;

  std::optional<std::string> notes_name;
  if (options.notes) {
    // The feed names its notes relative to the channel folder ("notes-7.json"); notes_path is
    // relative to the root ("stable/notes-7.json").
    notes_name = fmt::format("notes-{}.json", options.build);
    out.notes_path = fmt::format("{}/{}", options.channel, *notes_name);
    auto bytes = pretty(*options.notes);
    if (!bytes) return forward_error(bytes);
    if (auto done = publish_document(root, out.notes_path, *bytes, key); !done) {
      return forward_error(done);
    }
  }

  Feed& feed = out.feed;
  feed.schema = 1;
  feed.channel = options.channel;
  feed.platform = options.platform;
  feed.latest = FeedLatest{options.build,
                           options.version,
                           options.prefix,
                           options.date,
                           fmt::format("manifest-{}-{}.json", options.build, options.platform),
                           notes_name,
                           options.critical,
                           install_size,
                           fresh};
  feed.updater.version = options.updater_version;
  feed.history.push_back({options.build, options.version, options.date, notes_name});
  if (options.keep_history) {
    // Must come before the feed is written below, which replaces the file read here.
    auto earlier = read_published_feed(root, options.channel, options.platform);
    if (!earlier) return forward_error(earlier);
    if (*earlier) {
      for (const auto& entry : (*earlier)->history) {
        // Publishing a build again replaces its entry instead of doubling it: with builds 2 and 1
        // in the old feed, a new build 2 gives 2, 1, and a build 3 gives 3, 2, 1.
        if (entry.build != options.build) feed.history.push_back(entry);
      }
    }
  }
  if (options.edit_feed) options.edit_feed(feed);
  // The feed's file stays where a client of this channel and platform looks for it, even when
  // the hook made its content claim another one.
  const std::string feed_path = fmt::format("{}/feed-{}.json", options.channel, options.platform);
  auto bytes = pretty(feed);
  if (!bytes) return forward_error(bytes);
  if (auto done = publish_document(root, feed_path, *bytes, key); !done) {
    return forward_error(done);
  }
  out.feed_path = feed_path;
  return out;
}

Status corrupt_byte(const fs::path& root, std::string_view path, std::uint64_t offset) {
  auto bytes = read_file(root / path);
  if (!bytes) return forward_error(bytes);
  // The last valid offset is size - 1, so an empty file has none. Inverting all eight bits always
  // changes the byte: 0x0F becomes 0xF0.
  if (offset >= bytes->size()) {
    return fail(fmt::format("{}: offset {} past the end ({} bytes)", path, offset, bytes->size()));
  }
  (*bytes)[offset] = static_cast<char>(~(*bytes)[offset]);
  return write_file(root / path, *bytes);
}

Status truncate_file(const fs::path& root, std::string_view path, std::uint64_t size) {
  std::error_code ec;
  // Changes the file in place, not through write_file. A size beyond the present end would
  // lengthen it with zero bytes.
  fs::resize_file(root / path, size, ec);
  if (ec) return fail(fmt::format("truncate {}: {}", path, ec.message()));
  return {};
}

// Adds no signature, and the path may itself be a .sig file.
Status write_raw(const fs::path& root, std::string_view path, std::string_view bytes) {
  return write_file(root / path, bytes);
}

Status replace_chunk_content(const fs::path& root, std::string_view hash,
                             std::string_view content) {
  ZstdContext zstd;
  auto packed =
      compress(zstd.cctx,
               std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), 3);
  if (!packed) return forward_error(packed);
  // The content is not checked against the hash. A later publish into this tree keeps the object,
  // since put_chunk sees that the name exists.
  return write_file(root / chunk_object_path(hash), *packed);
}

}  // namespace kelvaro::test
