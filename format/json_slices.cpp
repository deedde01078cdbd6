#include "format/json_slices.h"

#include <algorithm>
#include <cstdint>

namespace kelvaro {
namespace {

// Input below this many bytes per slice is read on one thread.
constexpr std::size_t min_slice_bytes = 256 << 10;

}  // namespace

// A slice reads its records in one go: the array it is part of is the one being sliced.
JsonReader::JsonReader(std::string_view input, const detail::JsonLexer& lexer)
    : input_(input), parallel_from_(SIZE_MAX), lexer_(lexer) {
  lexer_.next(slots_[0], scratch_[0]);
}

std::string JsonReader::element_pattern(std::size_t open_end, std::size_t first) const {
  if (first >= input_.size() || (input_[first] != '{' && input_[first] != '[')) return {};
  std::string pattern = ",";
  pattern += input_.substr(open_end, first - open_end);
  pattern += input_[first];
  return pattern;
}

std::vector<std::size_t> JsonReader::slice_starts(std::size_t first,
                                                  const std::string& pattern) const {
  std::vector<std::size_t> starts;
  if (pattern.empty()) return starts;
  starts.push_back(first);
  const std::size_t length = input_.size() - first;
  const std::size_t count = std::min(usable_cores(), length / min_slice_bytes);
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t from = first + length / count * k;
    if (from <= starts.back()) continue;
    const std::size_t at = input_.find(pattern, from);
    if (at == std::string_view::npos) break;
    starts.push_back(at + pattern.size() - 1);
  }
  return starts;
}

void JsonReader::continue_from(JsonReader& slice) {
  lexer_ = slice.lexer_;
  slots_[current_] = slice.peek();
}

}  // namespace kelvaro
