/*
 * Makes benchmark data on disk, with file contents drawn from one seeded generator per call. The
 * tree makers fill a reused buffer and write it out file by file; a changed copy reads each file,
 * overwrites part of it in memory and writes it below another folder; a store is cut and
 * compressed from a finished tree. Draws are taken in file order, so one draw more or less, or
 * another file order, changes the contents that follow. The first error ends a call and leaves
 * what it has already written.
 */
#include "bench/bench_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "engine/cdc.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "format/walk_tree.h"

namespace kelvaro::bench {
namespace {

// splitmix64: fast, and good enough that zstd cannot compress its output.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Takes eight bytes from each draw and, for the tail, one draw a byte: 13 bytes use 1 + 5 = 6
// draws. An empty buffer uses none and leaves the generator where it was.
void fill_random(Rng& rng, std::vector<std::uint8_t>& buf) {
  std::size_t i = 0;
  for (; i + 8 <= buf.size(); i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(buf.data() + i, &v, 8);
  }
  for (; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(rng.next());
}

// Text from a small vocabulary: compresses about as well as resources and scripts do.
void fill_text(Rng& rng, std::vector<std::uint8_t>& buf) {
  static constexpr std::array<std::string_view, 32> words = {
      "message", "channel", "the",    "window",  "user",   "send",     "receive", "of",
      "kelvaro", "status",  "online", "offline", "typing", "a",        "profile", "and",
      "contact", "group",   "invite", "to",      "photo",  "video",    "voice",   "call",
      "setting", "theme",   "dark",   "light",   "notify", "reaction", "reply",   "in"};
  std::size_t i = 0;
  std::uint64_t bits = 0;
  int left = 0;
  while (i < buf.size()) {
    // A word uses 7 bits: five for its index, two for the separator (half blanks, a quarter each
    // newlines and commas). So `left` runs 64, 57, ... 8, 1 and a draw serves nine words before
    // the next is taken.
    if (left < 6) {
      bits = rng.next();
      left = 64;
    }
    const auto& w = words[bits & 31];
    const char sep = (bits & 32) ? ' ' : ((bits & 0x40) ? '\n' : ',');
    bits >>= 7;
    left -= 7;
    for (char c : w) {
      if (i == buf.size()) break;
      buf[i++] = static_cast<std::uint8_t>(c);
    }
    if (i < buf.size()) buf[i++] = static_cast<std::uint8_t>(sep);
  }
}

Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  mode_t mode = 0644) {
  if (auto made = create_parent_dirs(path); !made) return forward_error(made);
  // `mode` counts only for a file made here, less the umask; an existing file is emptied and keeps
  // its own.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(fmt::format("open {}: {}", path.string(), last_os_error()));
  if (auto written = write_full(fd.get(), bytes); !written)
    return fail(fmt::format("write {}: {}", path.string(), written.error()));
  // Closed by hand because some file systems report a failed write only at close, which a
  // destructor could not pass on.
  if (const int err = fd.close(); err != 0)
    return fail(fmt::format("close {}: {}", path.string(), os_error_text(err)));
  return {};
}

// The application binary that makes a folder an installation.
Status write_app_binary(const std::filesystem::path& dir, std::string_view build) {
  const std::string text = fmt::format("#!/bin/sh\necho \"Kelvaro {}\"\n", build);
  return write_file(dir / "kelvaro",
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                    0755);
}

}  // namespace

Status make_tree(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t seed) {
  // Sizes cycle through a mix like an application's: a few large libraries, many resources.
  static constexpr std::array<std::uint64_t, 10> sizes = {
      48u << 20,   6u << 20,   900u << 10, 130u << 10, 17u << 20,
      2560u << 10, 300u << 10, 9u << 10,   33u << 20,  4u << 20};
  Rng rng{seed};
  std::vector<std::uint8_t> buf;
  for (int kind = 0; kind < 2; ++kind) {
    std::uint64_t left = bytes / 2;
    for (std::size_t i = 0; left > 0; ++i) {
      // The last file takes what is left: 100 MiB gives each kind 50 MiB, a 48 MiB file and then 2
      // MiB instead of 6.
      const std::uint64_t size = std::min(left, sizes[i % sizes.size()]);
      left -= size;
      buf.resize(size);
      kind == 0 ? fill_random(rng, buf) : fill_text(rng, buf);
      const auto path =
          dir / (kind == 0 ? "lib" : "share") / fmt::format("d{:02}", i % 12) /
          fmt::format("sub{}", i % 3) /
          fmt::format("{}{:04}.{}", kind == 0 ? "lib" : "res", i, kind == 0 ? "so" : "txt");
      if (auto st = write_file(path, buf); !st) return forward_error(st);
    }
  }
  return write_app_binary(dir, "1");
}

Status change_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                   unsigned percent, std::uint64_t seed) {
  std::vector<WalkEntry> files;
  if (auto st = walk_tree(from, from, {}, files); !st) return forward_error(st);
  // The walk's order is not relied on: sorted paths hand the same draws to the same files on each
  // run.
  std::ranges::sort(files, {}, &WalkEntry::rel);
  Rng rng{seed};
  std::vector<std::uint8_t> fresh;
  for (const auto& f : files) {
    if (f.rel == "kelvaro") continue;
    auto bytes = read_whole_file(f.full);
    if (!bytes) return fail(fmt::format("read {}: {}", f.full.string(), bytes.error()));
    const std::size_t size = bytes->size();
    std::size_t at = 0, length = 0;
    if (size >= (std::size_t{1} << 20)) {
      // `percent` must not exceed 100, or `size - length` can wrap. For 1 MiB and 5 %, `length` is
      // 10485 * 5 = 52425 and `at` lies in 0 to 996151, so the stretch ends within the file.
      length = size / 100 * percent;
      at = static_cast<std::size_t>(rng.next() % (size - length + 1));
    } else if (rng.next() % 100 < percent) {
      length = size;
    }
    // For a small file that was not picked `length` is 0: no contents are drawn or overwritten,
    // and its bytes are copied as they are.
    fresh.resize(length);
    fill_random(rng, fresh);
    std::copy(fresh.begin(), fresh.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (auto st = write_file(to / f.rel, data); !st) return forward_error(st);
  }
  return write_app_binary(to, "2");
}

Status make_small_tree(const std::filesystem::path& dir, std::uint64_t count, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<std::uint8_t> buf;
  for (std::uint64_t i = 0; i < count; ++i) {
    // 1024 to 8191 bytes; the size is drawn before the contents.
    buf.resize(1024 + rng.next() % (7 * 1024));
    fill_random(rng, buf);
    const auto path = dir / fmt::format("d{:03}", i / 200) / fmt::format("f{:05}.dat", i);
    if (auto st = write_file(path, buf); !st) return forward_error(st);
  }
  return write_app_binary(dir, "1");
}

Status make_store(const std::filesystem::path& tree, const std::filesystem::path& store_dir,
                  const std::filesystem::path& hash_list) {
  std::vector<WalkEntry> files;
  if (auto st = walk_tree(tree, tree, {}, files); !st) return forward_error(st);
  const ChunkStore store{store_dir};
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return fail("out of memory");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
  std::vector<std::uint8_t> out;
  std::set<std::string> seen;
  std::ofstream list(hash_list);
  for (const auto& f : files) {
    const UniqueFd fd(::open(f.full.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(fmt::format("open {}: {}", f.full.string(), last_os_error()));
    auto st = cdc_for_each(cdc_fd_reader(fd.get()), [&](const CdcChunk& c) -> Status {
      std::string hash = blake3_hex(c.bytes);
      // A chunk seen before, in this file or an earlier one, is passed over with success, so that
      // the cutting goes on.
      if (!seen.insert(hash).second) return {};
      // Room for the worst case; only the first `n` bytes, the finished frame, are stored.
      out.resize(ZSTD_compressBound(c.bytes.size()));
      const std::size_t n =
          ZSTD_compress2(cctx.get(), out.data(), out.size(), c.bytes.data(), c.bytes.size());
      if (ZSTD_isError(n)) return fail(ZSTD_getErrorName(n));
      if (auto put = chunk_put(store, hash, std::span(out).first(n)); !put)
        return forward_error(put);
      list << hash << '\n';
      return {};
    });
    if (!st) return fail(fmt::format("{}: {}", f.full.string(), st.error()));
  }
  list.flush();
  // Stream errors stick, so this one test after the flush covers the opening of the list and its
  // lines.
  if (!list) return fail(fmt::format("write {}", hash_list.string()));
  return {};
}

}  // namespace kelvaro::bench
