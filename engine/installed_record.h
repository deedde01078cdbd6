#pragma once

// The record of the installed build, installed.json in the work area: a pretty Manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/mapped_file.h"
#include "base/result.h"
#include "format/model.h"

namespace kelvaro {

// The largest installed.json read: the record is written pretty from a manifest that came in
// a body of at most 16 MiB, and pretty printing takes less than twice the room of compact
// text. A larger file counts as damaged.
inline constexpr std::uint64_t installed_json_limit = std::uint64_t{64} << 20;

// What most readers of the record need: the installed build and its version.
struct InstalledBuild {
  std::uint64_t build = 0;
  std::string version;
};

// installed.json, mapped once: opening it reads and validates the whole record without keeping
// its hashes, and the whole record can then be read from the same bytes when it is needed. A
// check that finds the installation up to date never needs it.
class InstalledRecord {
 public:
  // None when the record is missing or cannot be read, parsed or validated.
  static std::optional<InstalledRecord> open(const std::filesystem::path& install_dir);

  const InstalledBuild& build() const { return build_; }
  // The whole record, read by the same rules from the bytes that open() found sound; none would
  // mean that the two readings had come to differ.
  std::optional<Manifest> read() const;

 private:
  InstalledRecord(MappedFile file, InstalledBuild build)
      : file_(std::move(file)), build_(std::move(build)) {}

  MappedFile file_;
  InstalledBuild build_;
};

// The record of the installed build, when it can be read, parsed and validated.
std::optional<Manifest> read_installed(const std::filesystem::path& install_dir);
// The same, from the install folder opened as `install_fd`.
std::optional<Manifest> read_installed(int install_fd);
// Its build and version, on the same condition.
std::optional<InstalledBuild> read_installed_build(const std::filesystem::path& install_dir);

// Writes the manifest as the installed record, pretty-printed and atomically.
Status write_installed(const std::filesystem::path& install_dir, const Manifest& manifest);

}  // namespace kelvaro
