#include "app/ui/choices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/no_follow.h"
#include "base/unique_fd.h"

namespace kelvaro {
namespace fs = std::filesystem;

std::string_view channel_for_row(std::int32_t row) {
  const std::uint32_t index = std::min<std::uint32_t>(static_cast<std::uint32_t>(row), 3);
  return channel_names[index];
}

fs::path fresh_install_candidate(const fs::path& chosen) {
  // A trailing "/" names the same folder.
  const fs::path folder =
      !chosen.has_filename() && chosen.has_relative_path() ? chosen.parent_path() : chosen;
  if (folder.filename().native() == "Kelvaro") return folder;
  return folder / "Kelvaro";
}

bool folder_is_writable(const fs::path& folder) {
  // Made folder by folder through descriptors, each given to the owner of the folder it is
  // made in: root's installation under a user's home makes the user's folders.
  auto dir = make_folder_path(folder);
  if (!dir) return false;
  constexpr const char* probe = ".kelva-write-probe";
  // A leftover probe (or anything an attacker put there) is removed first, and the new one is
  // created exclusively, so the probe never writes through a link to another file.
  ::unlinkat(dir->get(), probe, 0);
  UniqueFd fd(
      ::openat(dir->get(), probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return false;
  fd.close();
  ::unlinkat(dir->get(), probe, 0);
  return true;
}

}  // namespace kelvaro
