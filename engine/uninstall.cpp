#include "engine/uninstall.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/busy_retry.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "engine/apply.h"
#include "engine/locate.h"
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
  return has_app_binary(folder).has_value() || fs::is_directory(work_dir(folder), ec);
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
  // A link or a file in the folder's place goes by itself, below.
  if (auto inside = open_dir_below(parent->get(), name)) {
    auto names = list_folder(inside->get());
    if (!names) {
      return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(names.error())));
    }
    // The application, then the work area, so that the work area is the very last to go.
    std::vector<std::string> order;
    for (const auto& entry : *names) {
      if (entry != "kelvaro" && entry != work_dir_name) order.push_back(entry);
    }
    for (const char* last : {"kelvaro", work_dir_name}) {
      if (std::ranges::find(*names, last) != names->end()) order.emplace_back(last);
    }
    for (const auto& entry : order) {
      if (Status removed = remove_entry_with_retry(inside->get(), entry, folder / entry);
          !removed) {
        return removed;
      }
    }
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
