#include "engine/uninstall.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/busy_retry.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "engine/apply.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/self_update.h"
#include "engine/work_area.h"

namespace kelvaro {

namespace fs = std::filesystem;

Status remove_running_executable() {
  auto exe = current_exe();
  if (!exe) return fail(exe.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(*exe, ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (!fs::remove(canonical, ec) || ec) return fail(os_error_text(ec ? ec.value() : ENOENT));
  return {};
}

bool looks_installed(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return true;
  return is_installation(folder);
}

namespace {

// Removes the entry `name` of the open folder `dir` (shown as `path`), retrying while busy.
Status remove_entry_with_retry(int dir, const std::string& name, const fs::path& path) {
  return retry_while_busy(
      fmt::format("remove {}", path.string()), [&] { return remove_tree_at(dir, name); }, {},
      [&] {
        auto left = lstat_below(dir, name);
        return !left && left.error() == ENOENT;
      });
}

// What the installation put into the folder: the files its record lists and the updater,
// the application last.
std::vector<std::string> owned_files(const fs::path& folder) {
  std::vector<std::string> files;
  auto dir = open_folder(folder);
  if (auto record = read_installed(dir ? dir->get() : -1)) {
    for (const auto& file : record->files) {
      if (file.path != "kelvaro") files.push_back(file.path);
    }
  }
  if (std::ranges::find(files, kUpdaterBinaryName) == files.end()) {
    files.emplace_back(kUpdaterBinaryName);
  }
  files.emplace_back("kelvaro");
  return files;
}

// The folders of the files, deepest first, so that each is tried once its subfolders went.
std::vector<std::string> owned_folders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (std::string_view rel : files) {
    for (std::string_view parent = split_last(rel).first; !parent.empty();
         parent = split_last(parent).first) {
      folders.emplace(parent);
    }
  }
  std::vector<std::string> order(folders.begin(), folders.end());
  std::ranges::stable_sort(order, std::ranges::greater{},
                           [](const std::string& rel) { return std::ranges::count(rel, '/'); });
  return order;
}

// Removes one listed file below the open folder; a folder in a file's place is not the
// installation's and stays.
Status remove_owned_file(int inside, const fs::path& folder, std::string_view rel) {
  auto st = lstat_below(inside, rel);
  if (!st || S_ISDIR(st->st_mode)) return {};
  const auto [parent, name] = split_last(rel);
  auto dir = parent.empty() ? open_dir_below(inside, "") : open_dir_below(inside, parent);
  if (!dir) return {};
  return remove_entry_with_retry(dir->get(), std::string(name), folder / rel);
}

}  // namespace

Status remove_install_tree(const fs::path& given) {
  fs::path folder = given.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return fail(fmt::format("remove {}: not a folder that can be removed", given.string()));
  }
  auto parent = open_folder(folder.has_parent_path() ? folder.parent_path() : fs::path("."));
  if (!parent) {
    if (parent.error() == ENOENT) return {};
    return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(parent.error())));
  }
  auto inside = open_dir_below(parent->get(), name);
  // A link or a file in the folder's place goes by itself.
  if (!inside) return remove_entry_with_retry(parent->get(), name, folder);
  // The application goes after the work area: until then the folder is an installation whose
  // record names what is left, so a removal stopped part of the way can be run again.
  const std::vector<std::string> files = owned_files(folder);
  for (const auto& rel : files) {
    if (rel == "kelvaro") {
      if (Status removed =
              remove_entry_with_retry(inside->get(), work_area_name, folder / work_area_name);
          !removed) {
        return removed;
      }
    }
    if (Status removed = remove_owned_file(inside->get(), folder, rel); !removed) return removed;
  }
  for (const auto& rel : owned_folders(files)) {
    const auto [up, leaf] = split_last(rel);
    if (auto dir = open_dir_below(inside->get(), up)) {
      (void)::unlinkat(dir->get(), std::string(leaf).c_str(), AT_REMOVEDIR);  // when empty
    }
  }
  auto left = list_folder(inside->get());
  if (!left)
    return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(left.error())));
  if (!left->empty()) {
    std::ranges::sort(*left);
    log_warn("uninstall: kept {} with what Kelvaro did not install: {}", folder.string(),
             fmt::join(*left, ", "));
    return {};
  }
  return remove_entry_with_retry(parent->get(), name, folder);
}

Status uninstall_installation(const fs::path& given, const std::optional<fs::path>& data_folder) {
  std::error_code ec;
  const fs::path folder = fs::absolute(given, ec);
  if (ec) return fail(fmt::format("remove {}: {}", given.string(), os_error_text(ec.value())));
  const bool exe_inside = exe_inside_dir(folder);
  fs::current_path(fs::temp_directory_path(ec), ec);

  if (data_folder) {
    log_info("uninstall: removing user data {}", data_folder->string());
    if (Status removed = remove_with_retry(*data_folder); !removed) return removed;
  }
  if (exe_inside) {
    if (Status removed = remove_running_executable(); !removed) {
      return fail("schedule self-delete: " + removed.error());
    }
    log_info("uninstall: self-delete scheduled (exe removed on exit)");
  }
  log_info("uninstall: removing install tree {}", given.string());
  return remove_install_tree(folder);
}

}  // namespace kelvaro
