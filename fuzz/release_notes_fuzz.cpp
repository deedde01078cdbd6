// Release-notes documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/model.h"
#include "fuzz/fuzz_support.h"

// Feeds arbitrary bytes to the release-notes reader: a refusal has its error position checked, and
// an accepted document goes to the shared document check with the reader as a callback.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto notes = read_release_notes_json(bytes);
  if (!notes) {
    fuzz::check_error_position(notes.error());
    return 0;
  }
  fuzz::check_accepted_document(
      bytes, *notes, [](std::string_view text) { return read_release_notes_json(text); });
  return 0;
}
