#pragma once

// The removal of an installation: the checks before it, the running updater, and the tree.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/folder_lock.h"
#include "engine/install_folder.h"

namespace kelvaro {

// Whether the folder may be removed as an installation: one that does not exist has nothing
// to remove; one that exists must be an installation to remove (is_installation_to_remove).
bool looks_installed(const std::filesystem::path& folder);

// The folder a removal takes, opened once by the path that named it, the links above it
// followed: the install folder, reached from its parent without following a link in its
// place, or a link (or a file) standing in its place, which the removal takes alone and
// nothing it points at. Everything the removal does inside the folder starts from its
// descriptor; the path is only named in messages.
class RemovalFolder {
 public:
  // The folder named `path`. Fails, naming the path, on a path that names no folder that can
  // be removed ("/", "..") and on a folder replaced while it was opened.
  static Result<RemovalFolder> open(const std::filesystem::path& path);

  RemovalFolder(RemovalFolder&&) noexcept = default;
  RemovalFolder& operator=(RemovalFolder&&) noexcept = default;

  // The folder's path, absolute, for messages.
  const std::filesystem::path& path() const noexcept { return folder_.path(); }
  // The install folder's descriptor, -1 when there is no folder to remove.
  int fd() const noexcept { return stand_in_ ? -1 : folder_.fd(); }
  // The folder's lock, taken without recovering an interrupted apply, when there is a folder;
  // a link in its place takes none, so that nothing is written where it points.
  std::expected<void, FolderLockError> lock();
  // The running executable's path below the install folder, when it lies in it; none for a
  // link or a file standing in the folder's place.
  std::optional<std::string> running_exe() const;

 private:
  explicit RemovalFolder(InstallFolder folder) : folder_(std::move(folder)) {}
  friend Status remove_install_tree(const RemovalFolder& removal,
                                    const std::function<Status()>& before_work_area);

  InstallFolder folder_;
  UniqueFd parent_;  // -1 when the parent does not exist
  std::string name_;
  bool stand_in_ = false;
};

// What the installation owns in the folder: the files its installed record lists, the
// updater and the application, then the folders of those files once empty, then
// `before_work_area` when given (its failure ends the removal there), then the work area, its
// record last: until then the folder counts as an installation to remove, whose record names
// what is left, so a removal that stops part of the way can be run again. Everything else
// stays, and the folder with it, named in a warning. Nothing is removed through a link,
// nothing on another file system. A link or a file in the folder's place goes by itself.
Status remove_install_tree(const RemovalFolder& removal,
                           const std::function<Status()>& before_work_area = {});

// What a signal that ends a removal says once the removal has begun.
inline constexpr std::string_view removal_stopped =
    "the removal stopped part of the way; run it again to finish";

// The removal itself, once the checks have passed and the folder's lock is held: the running
// executable's file when it lies in the folder (none when it was already replaced), the tree,
// and the user's data folder when given, once every file of the installation went and before
// its record: a removal that fails keeps the data, and one whose data removal fails can be run
// again. The current directory moves to the temporary folder first, since the folders about to
// go may hold it. What was removed before a failure stays removed. Under another user's home the
// data folder is reached only through that user's own folders, and no folder of another user's in
// it is entered: what stays is named in a warning ("not removing {path}: {why}"), and the removal
// goes on.
Status uninstall_installation(const RemovalFolder& removal,
                              const std::optional<std::filesystem::path>& data_folder);

}  // namespace kelvaro
