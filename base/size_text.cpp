#include "base/size_text.h"

#include <fmt/format.h>

namespace kelvaro {

double megabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1'000'000.0;
}

std::string megabytes_text(std::uint64_t bytes) {
  // Fixed notation: fmt's "{:.1}" alone would mean one significant digit ("1e+01").
  return fmt::format("{:.1f}", megabytes(bytes));
}

}  // namespace kelvaro
