// The two JSON tokenizers against each other: wherever the fast lexer takes an input, its
// tokens must be exactly those of the library tokenizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/json_reader.h"

namespace {

bool same(const kelvaro::JsonToken& a, const kelvaro::JsonToken& b) {
  return a.kind == b.kind && a.start == b.start && a.end == b.end && a.number == b.number &&
         std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<JsonToken> fast;
  const bool plain = detail::tokenize_plain(bytes, fast);
  std::string texts;
  std::vector<JsonToken> full;
  detail::tokenize_full(bytes, texts, full);
  // The reader gives the library tokenizer's tokens either way.
  JsonReader reader(bytes);
  const std::vector<JsonToken> read = reader.take_all();
  bool equal = read.size() == full.size() && (!plain || fast.size() == full.size());
  for (std::size_t i = 0; equal && i < full.size(); ++i)
    equal = same(read[i], full[i]) && (!plain || same(fast[i], full[i]));
  if (!equal) {
    std::fprintf(stderr, "tokenizers differ (fast lexer %s)\n", plain ? "took it" : "gave up");
    std::abort();
  }
  return 0;
}
