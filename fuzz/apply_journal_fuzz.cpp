// The apply journal, as a crash, a full disk or another user may have left it: read whole and
// in two pieces, which must give the same journal or the same error, and every move it accepts
// stays below the install folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/apply_journal.h"

namespace {

bool stays_below(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whole = parse_apply_journal(bytes);
  JournalParser parser;
  const std::size_t cut = size == 0 ? 0 : data[0] % size;
  auto pieces = [&]() -> Result<ApplyJournal> {
    if (auto fed = parser.feed(bytes.substr(0, cut)); !fed) return forward_error(fed);
    if (auto fed = parser.feed(bytes.substr(cut)); !fed) return forward_error(fed);
    return parser.finish();
  }();
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (!whole) {
    if (whole.error() != pieces.error()) std::abort();
    return 0;
  }
  if (!(*whole == *pieces)) std::abort();
  if (whole->started > whole->moves.size()) std::abort();
  for (const auto& move : whole->moves) {
    if (!stays_below(move.from) || !stays_below(move.to)) std::abort();
  }
  for (const std::size_t undone : whole->undone) {
    if (undone >= whole->started) std::abort();
  }
  return 0;
}
