#include "format/validate_manifest.h"

#include <cstdint>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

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

Status check_relative_path(std::string_view path) {
  if (path.empty()) return fail(path_error(path, "empty"));
  if (path.front() == '/') return fail(path_error(path, "leading '/'"));
  if (path.find('\\') != std::string_view::npos) return fail(path_error(path, "'\\' separator"));
  if (path.find(':') != std::string_view::npos) return fail(path_error(path, "':' (ADS/drive)"));
  // Segment by segment without a list of them: a manifest has tens of thousands of paths.
  for (std::string_view rest = path;;) {
    const std::size_t at = rest.find('/');
    const std::string_view piece = rest.substr(0, at);
    if (piece.empty()) return fail(path_error(path, "empty segment"));
    if (piece == "." || piece == "..") return fail(path_error(path, "'.'/'..' segment"));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  // The operating system would cut the name at a NUL byte, so two different paths of the
  // manifest could name one file.
  if (path.find('\0') != std::string_view::npos) return fail(path_error(path, "NUL byte"));
  // A line feed in a name would forge a line of the log, an escape sequence the terminal.
  if (has_control_chars(path)) return fail(path_error(path, "control character"));
  // The work area holds the record, the journal and the staged files: a file of the build
  // there could overwrite them.
  if (path.substr(0, path.find('/')) == work_area_name) {
    return fail(path_error(path, fmt::format("inside the work area '{}'", work_area_name)));
  }
  return {};
}

namespace {

Status check_tiling(const FileEntry& file) {
  std::uint64_t expected = 0;
  for (const ChunkRef& chunk : file.chunks) {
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

}  // namespace

Status validate_manifest(const Manifest& manifest) {
  if (manifest.schema != 1)
    return fail(fmt::format("manifest schema {} (expected {})", manifest.schema, 1));
  std::unordered_set<std::string_view> seen;
  seen.reserve(manifest.files.size());
  for (const FileEntry& file : manifest.files) {
    if (Status s = check_relative_path(file.path); !s) return forward_error(s);
    if (!seen.insert(file.path).second)
      return fail(fmt::format("manifest: duplicate path '{}'", file.path));
    if (Status s = check_tiling(file); !s) return forward_error(s);
  }
  return {};
}

}  // namespace kelvaro
