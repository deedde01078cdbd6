// The engine's side of the benchmark cases, and the data they run on. scripts/bench times
// these commands against the reference tools; each command does the work of one flow over
// a whole tree and prints a one-line summary so that none of it can be skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_data.h"
#include "engine/cdc.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "format/result.h"
#include "format/walk_tree.h"

namespace kelvaro::bench {
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;

Result<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size())
    return fail(fmt::format("not a number: {}", text));
  return v;
}

// The "rchar" counter of /proc/self/io: bytes this process asked read() and friends for.
std::uint64_t read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The installation's files sorted by relative path, without the work area.
Result<std::vector<WalkEntry>> sorted_files(const std::filesystem::path& dir) {
  std::vector<WalkEntry> files;
  if (auto st = walk_tree(dir, dir, {".kelva-update"}, files); !st) return fail(st.error());
  std::ranges::sort(files, {}, &WalkEntry::rel);
  return files;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Verification's work: every file read through a 1 MiB buffer into a BLAKE3 hasher.
Status run_verify(const std::filesystem::path& dir) {
  auto files = sorted_files(dir);
  if (!files) return fail(files.error());
  std::vector<std::uint8_t> buf(kReadBuffer);
  std::uint64_t total = 0;
  Blake3Hasher all;
  for (const auto& f : *files) {
    Fd fd(::open(f.full.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(fmt::format("open {}: {}", f.full.string(), last_os_error()));
    Blake3Hasher hasher;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("read {}: {}", f.full.string(), last_os_error()));
      if (n == 0) break;
      hasher.update(buf.data(), static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
    }
    all.update(hasher.hex());
  }
  std::printf("%zu files, %llu bytes, %s\n", files->size(), static_cast<unsigned long long>(total),
              all.hex().c_str());
  return {};
}

// Planning's cut of a local file: chunk boundaries, each chunk's hash and the whole-file
// hash in one pass over the bytes.
Status run_plan(const std::filesystem::path& dir) {
  auto files = sorted_files(dir);
  if (!files) return fail(files.error());
  struct Piece {
    std::string hash;
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<Piece> pieces;
  std::uint64_t total = 0;
  Blake3Hasher all;
  for (const auto& f : *files) {
    Fd fd(::open(f.full.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(fmt::format("open {}: {}", f.full.string(), last_os_error()));
    Blake3Hasher whole;
    auto st = cdc_for_each(cdc_fd_reader(fd.get()), [&](const CdcChunk& c) -> Status {
      whole.update(c.bytes);
      pieces.push_back({blake3_hex(c.bytes), c.offset, c.length});
      total += c.length;
      return {};
    });
    if (!st) return fail(fmt::format("cdc: read source: {}", st.error()));
    all.update(whole.hex());
  }
  std::printf("%zu files, %zu chunks, %llu bytes, %s\n", files->size(), pieces.size(),
              static_cast<unsigned long long>(total), all.hex().c_str());
  return {};
}

// chunk_get of every chunk named in the list.
Status run_get(const std::filesystem::path& store_dir, const std::filesystem::path& list) {
  std::ifstream in(list);
  if (!in) return fail(fmt::format("open {}", list.string()));
  const ChunkStore store{store_dir};
  std::string hash;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  while (std::getline(in, hash)) {
    auto bytes = chunk_get(store, hash);
    if (!bytes) return fail(bytes.error());
    total += bytes->size();
    ++count;
  }
  std::printf("%llu chunks, %llu bytes\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(total));
  return {};
}

// The up-to-date check's work on the disk: list the installation and read every file's
// metadata, never its content. Prints the bytes read while doing so.
Status run_check(const std::filesystem::path& dir) {
  // Reading the counter counts too: take what one reading adds off the result.
  const std::uint64_t first = read_chars();
  const std::uint64_t before = read_chars();
  const std::uint64_t one_reading = before - first;
  auto files = sorted_files(dir);
  if (!files) return fail(files.error());
  std::uint64_t total = 0;
  for (const auto& f : *files) {
    struct stat st {};
    if (::stat(f.full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(fmt::format("stat {}: {}", f.full.string(), last_os_error()));
    total += static_cast<std::uint64_t>(st.st_size);
  }
  const std::uint64_t read = read_chars() - before - one_reading;
  std::printf("%zu files, %llu bytes listed, %llu bytes read\n", files->size(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(read));
  return {};
}

constexpr const char* usage =
    "usage: kelvaro-bench make-tree DIR BYTES SEED | make-small-tree DIR COUNT SEED |\n"
    "       make-store TREE STORE HASH_LIST | verify DIR | plan DIR | get STORE HASH_LIST |\n"
    "       check DIR\n";

Status run(const std::vector<std::string_view>& a) {
  if (a.empty()) return fail(usage);
  const std::string_view cmd = a[0];
  if ((cmd == "make-tree" || cmd == "make-small-tree") && a.size() == 4) {
    auto n = parse_u64(a[2]);
    auto seed = parse_u64(a[3]);
    if (!n) return fail(n.error());
    if (!seed) return fail(seed.error());
    return cmd == "make-tree" ? make_tree(a[1], *n, *seed) : make_small_tree(a[1], *n, *seed);
  }
  if (cmd == "make-store" && a.size() == 4) return make_store(a[1], a[2], a[3]);
  if (cmd == "verify" && a.size() == 2) return run_verify(a[1]);
  if (cmd == "plan" && a.size() == 2) return run_plan(a[1]);
  if (cmd == "get" && a.size() == 3) return run_get(a[1], a[2]);
  if (cmd == "check" && a.size() == 2) return run_check(a[1]);
  return fail(usage);
}

}  // namespace
}  // namespace kelvaro::bench

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto st = kelvaro::bench::run(args); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
