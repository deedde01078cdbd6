// The reader's JSON lexer against the JSON library: on every input both accept or both refuse,
// with the same tokens up to the end or the error; positions only grow and stay in the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "format/json_reader.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/json_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  using namespace kelvaro::test;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const OracleReading ours = reader_reading(bytes);
  const OracleReading library = library_reading(bytes);
  if (ours != library) {
    std::fprintf(stderr, "the reader:\n%s\nthe library:\n%s\n", describe(ours).c_str(),
                 describe(library).c_str());
    fuzz::check(false, "the reader reads as the library does");
  }
  JsonReader reader(bytes);
  std::size_t at = 0;
  for (const JsonToken& t : reader.take_all()) {
    fuzz::check(at <= t.start && t.start <= t.end && t.end <= size, "positions grow");
    at = t.end;
  }
  return 0;
}
