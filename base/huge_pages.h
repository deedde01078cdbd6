#pragma once

// The transparent huge-page hint for large buffers written once.

#include <cstddef>

namespace kelvaro {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages.
// Large buffers that are written once (a read file, a token list) are faulted in 512 times
// less often that way; only a hint, which the kernel may ignore.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace kelvaro
