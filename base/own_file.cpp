#include "base/own_file.h"

#include <fmt/format.h>

namespace kelvaro {

std::optional<std::string> unsound_own_file(const struct stat& st, uid_t owner, bool root_may_own) {
  if (!S_ISREG(st.st_mode)) return std::string("is no regular file");
  if (st.st_uid != owner && !(root_may_own && st.st_uid == 0)) {
    return fmt::format("belongs to uid {}", st.st_uid);
  }
  // A second name makes it some other file as well (a hard link to a file of root's), whose
  // owner and mode are not ours to set.
  if (st.st_nlink != 1) return fmt::format("has {} links", st.st_nlink);
  return std::nullopt;
}

}  // namespace kelvaro
