// Manifest documents, then validation of every manifest that was read. A manifest that
// passes must keep every path inside the install folder and tile every file exactly.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "format/model.h"
#include "format/validate_manifest.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kelvaro;
using fuzz::check;

// Tests the path and piece rules again without validate_manifest's own code, so it must run only
// on a manifest that passed there.
void check_valid_manifest(const Manifest& manifest) {
  check(manifest.schema == 1, "valid manifests have schema 1");
  // The folder need not exist, since the path calls below work on the text alone.
  const std::filesystem::path root = "/install/root";
  std::set<std::string> seen;
  for (const FileEntry& file : manifest.files) {
    check(seen.insert(file.path).second, "valid manifests have unique paths");
    check(!file.path.empty() && file.path.find_first_of("\\:") == std::string::npos &&
              file.path.find('\0') == std::string::npos,
          "valid paths have no backslash, colon or NUL");
    const std::filesystem::path relative(file.path);
    check(relative.is_relative(), "valid paths are relative");
    // A trailing "/" shows up here as an empty last part, so "a/" fails.
    for (const auto& part : relative) {
      check(!part.empty() && part != "." && part != "..", "valid paths have plain segments");
    }
    const std::filesystem::path joined = (root / relative).lexically_normal();
    // The added "/" keeps a sibling such as "/install/rootx" from counting as inside.
    check(joined.native().starts_with(root.native() + "/"), "valid paths stay inside");
    check(joined.lexically_relative(root) == relative, "valid paths are in canonical form");

    // 128 bits keep the sum from wrapping: in 64 bits, two sizes of 2^63 would add up to 0 and
    // match an empty file.
    unsigned __int128 offset = 0;
    for (const ChunkRef& chunk : file.chunks) {
      // Sizes 4 and 6 need offsets 0 and 4 and a file size of 10; a gap, an overlap or a wrong
      // order fails. A file without pieces must have size 0.
      check(chunk.offset == offset, "valid pieces follow each other");
      offset += chunk.size;
    }
    check(offset == file.size, "valid pieces sum to the file size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto manifest = read_manifest_json(bytes);
  if (!manifest) {
    fuzz::check_error_position(manifest.error());
    return 0;
  }
  fuzz::check_accepted_document(bytes, *manifest,
                                [](std::string_view text) { return read_manifest_json(text); });
  // installed.json holds the pretty form.
  const auto pretty = write_manifest_pretty(*manifest);
  // A pretty text that fails to read compares unequal to the manifest, so this catches that too.
  check(pretty && read_manifest_json(*pretty) == *manifest, "the pretty form reads back");

  const Status valid = validate_manifest(*manifest);
  if (valid) {
    check_valid_manifest(*manifest);
  } else {
    check(!valid.error().empty(), "a refusal has a text");
  }
  return 0;
}
