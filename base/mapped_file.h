#pragma once

// The whole content of a large record file, mapped from the page cache instead of copied out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvaro {

// Holds the bytes of one regular file, from its start to the size it had when it was opened.
// They are mapped read-only with every page present, so neither a copy nor fresh memory is
// needed: a 7 MB record costs one call instead of thousands of page faults. Where the file
// system cannot map the file, the bytes are read into memory instead.
//
// A mapping shows the file as it is: a file cut shorter while it is mapped would end the
// process on the next touch of the lost pages. Only files that are replaced by a rename and
// never rewritten in place are read this way.
class MappedFile {
 public:
  // The file behind `fd`, freshly opened for reading (non-blocking), when it is a regular file
  // of at most `cap` bytes; else the error texts of small_file_size, or the system's.
  static Result<MappedFile> open(int fd, std::uint64_t cap);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::string_view bytes() const noexcept { return map_ ? std::string_view(map_, size_) : read_; }

 private:
  MappedFile() = default;
  void unmap() noexcept;

  const char* map_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;  // the bytes when the file could not be mapped
};

}  // namespace kelvaro
