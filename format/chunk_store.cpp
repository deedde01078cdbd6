#include "format/chunk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <zstd.h>

#include "base/file_io.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "format/atomic_write.h"
#include "format/blake3_hash.h"

namespace kelvaro {
namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using Dctx = std::unique_ptr<ZSTD_DCtx, DctxFree>;

std::string invalid_hash_text(std::string_view hash) {
  return fmt::format("invalid chunk hash \"{}\"", hash);
}

// Output size of the data when every frame declares its content size.
std::optional<std::size_t> declared_size(std::span<const std::uint8_t> in) {
  std::size_t total = 0;
  std::size_t pos = 0;
  while (pos < in.size()) {
    const auto rest = in.subspan(pos);
    const unsigned long long size = ZSTD_getFrameContentSize(rest.data(), rest.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    const std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(frame) || size > SIZE_MAX - total) return std::nullopt;
    total += static_cast<std::size_t>(size);
    pos += frame;
  }
  return total;
}

// Runs the decoder over all of the input. `next_output` gives the window for the next call
// (never empty); `took` is told how much of it was filled.
template <class NextOutput, class Took>
Status decode_frames(ZSTD_DCtx* dctx, std::span<const std::uint8_t> compressed,
                     NextOutput next_output, Took took) {
  if (compressed.empty()) return {};
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
  for (;;) {
    const std::span<std::uint8_t> window = next_output();
    if (window.empty()) return {};  // the consumer refused more output
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(dctx, &output, &input);
    if (ZSTD_isError(ret)) return fail(ZSTD_getErrorName(ret));
    took(output.pos);
    if (input.pos == input.size) {
      // ret == 0: the last frame is complete and flushed. Otherwise a decoder that did not
      // fill the window has nothing more to give: the input ended inside a frame.
      if (ret == 0) return {};
      if (output.pos < output.size) return fail("incomplete frame");
    }
  }
}

}  // namespace

struct ZstdDecoder::Context {
  Dctx dctx{ZSTD_createDCtx()};
  ByteBuffer window;  // for decoding without keeping the output
};

ZstdDecoder::ZstdDecoder() : context_(std::make_unique<Context>()) {}
ZstdDecoder::~ZstdDecoder() = default;
ZstdDecoder::ZstdDecoder(ZstdDecoder&&) noexcept = default;
ZstdDecoder& ZstdDecoder::operator=(ZstdDecoder&&) noexcept = default;

Status ZstdDecoder::decode(std::span<const std::uint8_t> compressed, ByteBuffer& out,
                           std::size_t max_size) {
  if (!context_->dctx) return fail("out of memory");
  // Room for one byte above the limit tells "exactly at the limit" from "above it".
  const std::size_t limit = max_size == SIZE_MAX ? max_size : max_size + 1;
  // With the whole output size known up front the decoder writes straight into the result,
  // without going through its own window buffer.
  std::size_t initial = std::min(limit, std::max<std::size_t>(compressed.size() * 4, 64 << 10));
  if (const auto size = declared_size(compressed))
    initial = std::min(limit, std::max<std::size_t>(*size, 1));
  out.clear();
  std::size_t produced = 0;
  bool over_limit = false;
  auto next_output = [&]() -> std::span<std::uint8_t> {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        over_limit = true;
        return {};
      }
      out.resize(out.size() == 0 ? initial : std::min(limit, out.size() * 2));
    }
    return out.span().subspan(produced);
  };
  auto took = [&](std::size_t n) { produced += n; };
  Status status = decode_frames(context_->dctx.get(), compressed, next_output, took);
  out.resize(status ? produced : 0);
  if (!status) return status;
  if (over_limit || produced > max_size) {
    out.clear();
    return fail(fmt::format("decompressed size exceeds {} bytes", max_size));
  }
  return {};
}

Result<std::string> ZstdDecoder::decode_blake3_hex(std::span<const std::uint8_t> compressed,
                                                   std::uint64_t max_size) {
  if (!context_->dctx) return fail("out of memory");
  // One decoder block: large enough for the hasher's wide kernels, small enough for cache.
  ByteBuffer& window = context_->window;
  window.resize(ZSTD_DStreamOutSize());
  Blake3Hasher hasher;
  std::uint64_t produced = 0;
  bool over_limit = false;
  // Decoding stops at the first block past the limit: a small object that expands without end
  // costs no more than the limit.
  auto next_output = [&]() -> std::span<std::uint8_t> {
    if (produced > max_size) {
      over_limit = true;
      return {};
    }
    return window.span();
  };
  auto took = [&](std::size_t n) {
    hasher.update(window.data(), n);
    produced += n;
  };
  if (auto status = decode_frames(context_->dctx.get(), compressed, next_output, took); !status) {
    return forward_error(status);
  }
  if (over_limit || produced > max_size) {
    return fail(fmt::format("decompressed size exceeds {} bytes", max_size));
  }
  return hasher.hex();
}

Result<std::vector<std::uint8_t>> zstd_decode(std::span<const std::uint8_t> compressed,
                                              std::size_t max_size) {
  ByteBuffer out;
  if (auto status = ZstdDecoder().decode(compressed, out, max_size); !status) {
    return forward_error(status);
  }
  return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

Result<std::string> zstd_decode_blake3_hex(std::span<const std::uint8_t> compressed,
                                           std::uint64_t max_size) {
  return ZstdDecoder().decode_blake3_hex(compressed, max_size);
}

Result<ChunkStore> create_chunk_store(const std::filesystem::path& folder) {
  auto dir = make_folder_path(folder);
  if (!dir) {
    return fail(
        fmt::format("create chunk store {}: {}", folder.string(), os_error_text(dir.error())));
  }
  return chunk_store_at(folder, std::move(*dir));
}

ChunkStore chunk_store_at(std::filesystem::path root, UniqueFd dir) {
  return ChunkStore{std::move(root), std::make_shared<const UniqueFd>(std::move(dir))};
}

bool chunk_hash_is_safe(std::string_view hash) {
  return hash.size() >= 2 && hash.find_first_of(std::string_view("/\\.\0", 4)) == hash.npos;
}

std::filesystem::path chunk_path(const ChunkStore& store, std::string_view hash) {
  if (!chunk_hash_is_safe(hash)) return {};
  std::filesystem::path path = store.root / hash.substr(0, 2) / hash;
  path += ".zst";
  return path;
}

namespace {

// The store's folder: the one it holds open, else its root opened now.
OsResult<UniqueFd> store_folder(const ChunkStore& store) {
  if (store.dir && *store.dir) {
    UniqueFd copy(::fcntl(store.dir->get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(errno);
    return copy;
  }
  return open_folder(store.root);
}

// The folder of a piece (its first two hash characters), reached without following links,
// made when `make` (a link or a file in its place is replaced).
OsResult<UniqueFd> piece_folder(const ChunkStore& store, std::string_view hash, bool make) {
  if (make && !(store.dir && *store.dir)) (void)make_folder_path(store.root);
  auto root = store_folder(store);
  if (!root) return root;
  return make ? make_dirs_below(root->get(), hash.substr(0, 2), /*replace=*/true)
              : open_dir_below(root->get(), hash.substr(0, 2));
}

std::string piece_name(std::string_view hash) {
  return std::string(hash) + ".zst";
}

bool is_regular_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool chunk_exists(const ChunkStore& store, std::string_view hash) {
  if (!chunk_hash_is_safe(hash)) return false;
  auto folder = piece_folder(store, hash, /*make=*/false);
  return folder && is_regular_at(folder->get(), piece_name(hash));
}

Status chunk_put(const ChunkStore& store, std::string_view hash,
                 std::span<const std::uint8_t> compressed) {
  const std::filesystem::path path = chunk_path(store, hash);
  if (path.empty()) return fail(invalid_hash_text(hash));
  auto folder = piece_folder(store, hash, /*make=*/true);
  if (!folder) {
    return fail(fmt::format("create dir {}: {}", path.parent_path().string(),
                            os_error_text(folder.error())));
  }
  const std::string name = piece_name(hash);
  if (is_regular_at(folder->get(), name)) return {};

  const std::string tmp_name = name + ".tmp";
  const std::filesystem::path tmp = append_tmp_suffix(path);
  if (auto written = detail::write_new_file_at(folder->get(), tmp_name, compressed, false);
      !written) {
    return fail(fmt::format("write {}: {}", tmp.string(), written.error()));
  }
  for (int attempt = 0;; ++attempt) {
    if (::renameat(folder->get(), tmp_name.c_str(), folder->get(), name.c_str()) == 0) return {};
    const int error = errno;
    // Whatever sits at the name and is no piece (a folder) goes, once.
    if (attempt == 0 && (error == EISDIR || error == ENOTEMPTY || error == EEXIST) &&
        remove_tree_at(folder->get(), name, StayOn{folder->get()})) {
      continue;
    }
    ::unlinkat(folder->get(), tmp_name.c_str(), 0);
    if (is_regular_at(folder->get(), name)) return {};  // another writer finished first
    return fail(
        fmt::format("rename {} -> {}: {}", tmp.string(), path.string(), os_error_text(error)));
  }
}

Status chunk_remove(const ChunkStore& store, std::string_view hash) {
  const std::filesystem::path path = chunk_path(store, hash);
  if (path.empty()) return fail(invalid_hash_text(hash));
  auto folder = piece_folder(store, hash, /*make=*/false);
  if (!folder) {
    if (folder.error() == ENOENT) return {};
    return fail(fmt::format("remove {}: {}", path.string(), os_error_text(folder.error())));
  }
  if (auto removed = remove_tree_at(folder->get(), piece_name(hash), StayOn{folder->get()});
      !removed) {
    return fail(fmt::format("remove {}: {}", path.string(), os_error_text(removed.error())));
  }
  return {};
}

Status ChunkReader::get(const ChunkStore& store, std::string_view hash, ByteBuffer& out,
                        std::uint64_t max_size) {
  if (Status decoded = get_unchecked(store, hash, out, max_size); !decoded) return decoded;
  const std::string got = blake3_hex(out.span());
  if (got != hash) {
    out.clear();
    return fail(
        fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", hash, got));
  }
  return {};
}

Status ChunkReader::get_unchecked(const ChunkStore& store, std::string_view hash, ByteBuffer& out,
                                  std::uint64_t max_size) {
  const std::filesystem::path path = chunk_path(store, hash);
  if (path.empty()) return fail(invalid_hash_text(hash));
  auto folder = piece_folder(store, hash, /*make=*/false);
  if (!folder) {
    return fail(fmt::format("read chunk {}: {}", path.string(), os_error_text(folder.error())));
  }
  // Never through a link, and without waiting on a pipe planted in the piece's place.
  UniqueFd fd(::openat(folder->get(), piece_name(hash).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(fmt::format("read chunk {}: {}", path.string(), last_os_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(fmt::format("read chunk {}: not a regular file", path.string()));
  }
  if (auto read = read_all_into(fd.get(), compressed_, kMaxStoredChunkSize); !read) {
    return fail(fmt::format("read chunk {}: {}", path.string(), read.error()));
  }
  if (auto decoded = decoder_.decode(
          compressed_, out,
          static_cast<std::size_t>(std::min<std::uint64_t>(max_size, SIZE_MAX - 1)));
      !decoded) {
    return fail(fmt::format("zstd decode chunk {}: {}", hash, decoded.error()));
  }
  return {};
}

Result<std::vector<std::uint8_t>> chunk_get(const ChunkStore& store, std::string_view hash,
                                            std::uint64_t max_size) {
  ByteBuffer out;
  if (auto got = ChunkReader().get(store, hash, out, max_size); !got) return forward_error(got);
  return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace kelvaro
