/*
 * Gives a file's content as one view, mapped where that works and read into a string otherwise.
 * The size is checked against the cap first; afterwards a non-null map_ tells that the mapping
 * holds the bytes, and moving hands it over so that one object unmaps it.
 */
#include "base/mapped_file.h"

#include <sys/mman.h>

#include <utility>

#include "base/small_file.h"

namespace kelvaro {

Result<MappedFile> MappedFile::open(int fd, std::uint64_t cap) {
  auto checked = small_file_size(fd, cap);
  if (!checked) return forward_error(checked);
  MappedFile file;
  // mmap refuses a length of 0, so such a file goes straight to reading.
  if (*checked > 0) {
    const auto size = static_cast<std::size_t>(*checked);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      file.map_ = static_cast<const char*>(map);
      file.size_ = size;
      return file;
    }
  }
  // A file of no size may still give bytes (as some file systems' files do); never more than
  // the cap.
  auto bytes = read_all_capped(fd, cap);
  if (!bytes) return forward_error(bytes);
  file.read_ = std::move(*bytes);
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Released first, since overwriting map_ would leak the old mapping.
    unmap();
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    read_ = std::move(other.read_);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

void MappedFile::unmap() noexcept {
  if (map_) ::munmap(const_cast<char*>(map_), size_);
  map_ = nullptr;
  size_ = 0;
}

}  // namespace kelvaro
