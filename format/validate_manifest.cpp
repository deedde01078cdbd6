#include "format/validate_manifest.h"

#include <limits.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/utf8.h"

namespace kelvaro {

std::string path_error(std::string_view path, std::string_view reason) {
  // The text reaches the log and the terminal: a path must not start a line of its own there.
  return fmt::format("bad path '{}': {}", escape_control_chars(path), reason);
}

std::vector<std::string_view> split_at_char(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

namespace {

// The path rules, in the order they are checked; each one's reason is its entry of
// path_rule_reasons.
enum PathRule : std::size_t {
  empty_path,
  leading_slash,
  too_long,
  backslash,
  colon,
  empty_segment,
  dot_segment,
  long_segment,
  nul_byte,
  control_character,
  work_area,
  path_rule_count,
};

const std::array<std::string, path_rule_count>& reasons() {
  static const std::array<std::string, path_rule_count> texts{
      "empty",
      "leading '/'",
      fmt::format("longer than {} bytes", PATH_MAX - 1),
      "'\\' separator",
      "':' (ADS/drive)",
      "empty segment",
      "'.'/'..' segment",
      fmt::format("segment longer than {} bytes", NAME_MAX),
      "NUL byte",
      "control character",
      fmt::format("inside the work area '{}'", work_area_name),
  };
  return texts;
}

Status refuse(std::string_view path, PathRule rule) {
  return fail(path_error(path, reasons()[rule]));
}

}  // namespace

std::span<const std::string> path_rule_reasons() {
  return reasons();
}

Status check_relative_path(std::string_view path) {
  if (path.empty()) return refuse(path, empty_path);
  if (path.front() == '/') return refuse(path, leading_slash);
  if (path.size() >= PATH_MAX) return refuse(path, too_long);
  if (path.find('\\') != std::string_view::npos) return refuse(path, backslash);
  if (path.find(':') != std::string_view::npos) return refuse(path, colon);
  // Segment by segment without a list of them: a manifest has tens of thousands of paths.
  for (std::string_view rest = path;;) {
    const std::size_t at = rest.find('/');
    const std::string_view piece = rest.substr(0, at);
    if (piece.empty()) return refuse(path, empty_segment);
    if (piece == "." || piece == "..") return refuse(path, dot_segment);
    // Written below folder descriptors such a name would be installed, and then no path of
    // the system could reach it again.
    if (piece.size() > NAME_MAX) return refuse(path, long_segment);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  // The operating system would cut the name at a NUL byte, so two different paths of the
  // manifest could name one file.
  if (path.find('\0') != std::string_view::npos) return refuse(path, nul_byte);
  // A line feed in a name would forge a line of the log, an escape sequence the terminal.
  if (has_control_chars(path)) return refuse(path, control_character);
  // The work area holds the record, the journal and the staged files: a file of the build
  // there could overwrite them.
  if (path.substr(0, path.find('/')) == work_area_name) return refuse(path, work_area);
  return {};
}

namespace {

// The checks of single files take a core for every this many files: a thread costs about as
// much to start as the checks of a few thousand files.
constexpr std::size_t files_per_worker = 32768;
constexpr std::size_t files_per_block = 1024;

template <class Text>
Status check_tiling(const BasicFileEntry<Text>& file) {
  std::uint64_t expected = 0;
  for (const auto& chunk : file.chunks) {
    if (chunk.offset != expected)
      return fail(fmt::format("manifest: '{}': chunk at offset {} while {} expected (gap/overlap)",
                              file.path, chunk.offset, expected));
    // A wrapped sum could make pieces far beyond the file look like an exact tiling.
    if (chunk.size > std::numeric_limits<std::uint64_t>::max() - expected)
      return fail(fmt::format("manifest: '{}': chunks sum overflows u64", file.path));
    expected += chunk.size;
  }
  if (expected != file.size)
    return fail(fmt::format("manifest: '{}': chunks sum {} != file size {}", file.path, expected,
                            file.size));
  return {};
}

// A file that fails by itself: by its path, or else by its pieces.
struct BadFile {
  std::size_t index = 0;
  bool by_path = false;
  std::string error;
};

// The first file, in manifest order, that fails by itself, and the hash of every path up to
// it (all of them when none fails).
template <class Text>
std::optional<BadFile> first_bad_file(const std::vector<BasicFileEntry<Text>>& files,
                                      std::vector<std::size_t>& path_hashes) {
  path_hashes.resize(files.size());
  const std::size_t blocks = (files.size() + files_per_block - 1) / files_per_block;
  std::vector<std::optional<BadFile>> found(blocks);
  const std::size_t workers =
      std::clamp<std::size_t>(files.size() / files_per_worker, 1, usable_cores());
  const auto failed = for_each_in_order(blocks, workers, [&](std::size_t, std::size_t b) {
    const std::size_t end = std::min(files.size(), (b + 1) * files_per_block);
    for (std::size_t i = b * files_per_block; i < end; ++i) {
      path_hashes[i] = std::hash<std::string_view>{}(files[i].path);
      if (Status s = check_relative_path(files[i].path); !s) {
        found[b] = BadFile{.index = i, .by_path = true, .error = std::move(s.error())};
        return false;
      }
      if (Status s = check_tiling(files[i]); !s) {
        found[b] = BadFile{.index = i, .by_path = false, .error = std::move(s.error())};
        return false;
      }
    }
    return true;
  });
  if (!failed) return std::nullopt;
  return std::move(found[*failed]);
}

// The first of the first `count` files whose path an earlier file already has, found with one
// open table of file indices rather than a node for every path. The table is fresh memory,
// which is slow to touch the first time: its slots are as narrow as the count allows, and it
// is filled to two thirds at most.
template <class Slot, class Text>
std::optional<std::size_t> first_repeated_path_in(const std::vector<BasicFileEntry<Text>>& files,
                                                  std::span<const std::size_t> hashes,
                                                  std::size_t count) {
  std::size_t slots = 16;
  while (slots < count + count / 2) slots *= 2;
  std::vector<Slot> table(slots);  // index + 1 of a file, 0 for a free slot
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t slot = hashes[i] & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
      const std::size_t held = table[slot];
      if (held == 0) {
        table[slot] = static_cast<Slot>(i + 1);
        break;
      }
      if (hashes[held - 1] == hashes[i] && files[held - 1].path == files[i].path) return i;
    }
  }
  return std::nullopt;
}

template <class Text>
std::optional<std::size_t> first_repeated_path(const std::vector<BasicFileEntry<Text>>& files,
                                               std::span<const std::size_t> hashes,
                                               std::size_t count) {
  if (count < std::numeric_limits<std::uint32_t>::max()) {
    return first_repeated_path_in<std::uint32_t>(files, hashes, count);
  }
  return first_repeated_path_in<std::size_t>(files, hashes, count);
}

}  // namespace

template <class Text>
Status validate_manifest(const BasicManifest<Text>& manifest) {
  if (manifest.schema != 1)
    return fail(fmt::format("manifest schema {} (expected {})", manifest.schema, 1));
  // The result is that of checking file after file (its path, then whether an earlier file has
  // it, then its pieces) and stopping at the first failure; the checks of single files run
  // first, on more cores the longer the list.
  const auto& files = manifest.files;
  std::vector<std::size_t> hashes;
  std::optional<BadFile> bad = first_bad_file(files, hashes);
  const std::size_t checked = bad ? bad->index + 1 : files.size();
  // A repeat at the bad file itself comes before a failure of its pieces.
  if (auto repeat = first_repeated_path(files, hashes, checked);
      repeat && (!bad || *repeat < bad->index || !bad->by_path)) {
    return fail(fmt::format("manifest: duplicate path '{}'", files[*repeat].path));
  }
  if (bad) return fail(std::move(bad->error));
  return {};
}

template Status validate_manifest(const Manifest&);
template Status validate_manifest(const ManifestOutline&);

}  // namespace kelvaro
