#pragma once

// A fresh temporary folder for one test, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvaro::test {

// A new folder "kelvaro-test-XXXXXX" in $TMPDIR (else /tmp), or one of a given pattern, named
// by its resolved path.
class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path() / "kelvaro-test-XXXXXX") {}
  // A new folder named by `pattern`, whose last six characters are "XXXXXX": for a test that
  // needs a path of a known length.
  explicit TempDir(const std::filesystem::path& pattern_path) {
    std::string pattern = pattern_path.string();
    // A folder that cannot be made is reported, never used.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the folder's own permissions away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvaro::test
