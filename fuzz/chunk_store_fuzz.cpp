// The chunk store reading a piece whose file holds arbitrary bytes, the zstd decoders on the
// same bytes, and the store's path rule on the input taken as a hash text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kelvaro;
using fuzz::check;

void check_path_rule(std::string_view hash) {
  const ChunkStore store{fuzz::scratch_dir() / "store"};
  const std::filesystem::path path = chunk_path(store, hash);
  check(path.empty() == !chunk_hash_is_safe(hash), "empty path exactly for unsafe hashes");
  if (path.empty()) return;
  // <root>/<two characters>/<hash>.zst and nothing that climbs out.
  check(path.parent_path().parent_path() == store.root, "piece lies two levels below root");
  check(path.filename() == std::string(hash) + ".zst", "piece file is named by its hash");
  check(path.parent_path().filename() == std::string(hash.substr(0, 2)), "folder is the prefix");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_path_rule(std::string_view(reinterpret_cast<const char*>(data), size));

  // A small limit keeps a decompression bomb from dominating the run; the streaming hash
  // has no limit at all.
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  const auto decoded = zstd_decode(bytes, kLimit);
  const auto hashed = zstd_decode_blake3_hex(bytes);
  if (decoded) {
    check(hashed && *hashed == blake3_hex(*decoded), "streaming hash matches the decoded bytes");
  }

  // The store hands the piece out only when its content matches its name.
  const ChunkStore store{fuzz::scratch_dir() / "store"};
  const std::string named = decoded ? blake3_hex(*decoded) : std::string(64, '0');
  const std::filesystem::path path = chunk_path(store, named);
  std::filesystem::create_directories(path.parent_path());
  fuzz::write_file(path, data, size);
  const auto got = chunk_get(store, named);
  if (decoded) {
    check(got && *got == *decoded, "a piece that matches its name is read back");
  } else {
    check(!got, "a piece that does not decode is refused");
  }
  std::filesystem::remove(path);

  if (!decoded) return 0;  // a piece that does not decode was refused above
  const std::string wrong(64, 'f');
  const std::filesystem::path wrong_path = chunk_path(store, wrong);
  std::filesystem::create_directories(wrong_path.parent_path());
  fuzz::write_file(wrong_path, data, size);
  check(!chunk_get(store, wrong), "a piece that does not match its name is refused");
  std::filesystem::remove(wrong_path);
  return 0;
}
