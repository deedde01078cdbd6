// Feed documents of a channel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/model.h"
#include "fuzz/fuzz_support.h"

// Reads the bytes as a feed: a refusal must name its line and column, and an accepted feed must
// survive being written compactly and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto feed = read_feed_json(bytes);
  if (!feed) {
    fuzz::check_error_position(feed.error());
    return 0;
  }
  fuzz::check_accepted_document(bytes, *feed,
                                [](std::string_view text) { return read_feed_json(text); });
  return 0;
}
