/*
 * Shrinks a buffer inward to 2 MiB boundaries and hints that span through madvise, ignoring
 * failure.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelvaro {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
  // 1 MiB at address 2.5 MiB gives from 4 MiB, to 2 MiB; unguarded, the length would wrap.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace kelvaro
