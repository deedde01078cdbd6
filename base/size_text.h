#pragma once

// Byte counts as the texts and log lines show them.

#include <cstdint>
#include <string>

namespace kelvaro {

// Bytes in megabytes (10^6), the unit of every size and speed the updater shows.
double megabytes(std::uint64_t bytes);

// Bytes in megabytes (10^6) with one decimal: 1,234,567 -> "1.2", 999 -> "0.0".
std::string megabytes_text(std::uint64_t bytes);

}  // namespace kelvaro
