#pragma once

// The record of the installed build, installed.json in the work area: a pretty Manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "engine/install_folder.h"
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

// installed.json, read into memory once: opening it reads and validates the whole record
// without keeping its hashes, and the whole record can then be read from the same bytes when it
// is needed. A check that finds the installation up to date never needs it. The folder's owner
// may cut the file short at any moment, so it is copied rather than mapped: a cut gives a
// record that does not parse, never a signal.
class InstalledRecord {
 public:
  // The record of the install folder; none when it is missing or cannot be read, parsed or
  // validated.
  static std::optional<InstalledRecord> open(const InstallFolder& folder);

  const InstalledBuild& build() const { return build_; }
  // The whole record, read by the same rules from the bytes that open() found sound; none would
  // mean that the two readings had come to differ.
  std::optional<Manifest> read() const;

 private:
  InstalledRecord(std::string bytes, InstalledBuild build)
      : bytes_(std::move(bytes)), build_(std::move(build)) {}

  std::string bytes_;
  InstalledBuild build_;
};

// The record of the installed build in the install folder, when it can be read, parsed and
// validated.
std::optional<Manifest> read_installed(const InstallFolder& folder);

// The same of a folder that is only being looked at, opened by its path for this one read.
std::optional<Manifest> read_installed_in(const std::filesystem::path& dir);

// Writes the manifest as the folder's installed record, pretty-printed and atomically.
Status write_installed(const InstallFolder& folder, const Manifest& manifest);

}  // namespace kelvaro
