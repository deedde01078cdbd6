#include "app/ui/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "base/env.h"
#include "base/folder_owner.h"
#include "base/home_folders.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/own_file.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "format/atomic_write.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

constexpr const char* entry_name = "kelvaro.desktop";

std::optional<fs::path> absolute_env_dir(const char* name) {
  auto value = read_env_var(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// A value of type string: backslash and the control characters the format names get escapes.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One quoted argument of an Exec line: inside the quotes '"', '`', '$' and '\' take a
// backslash and '%' is doubled (it starts field codes); the result is then a string value.
std::string quoted_exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

// What the entries of one run share: the home they go under, through which each folder is
// reached and made with its missing parents (HomeFolders: under another user's home only in
// that user's own folders, made through descriptors, so that what root makes there is that
// user's, as a run of theirs would have made it), and whether the icon's folder was refused,
// which is named once, not for each entry.
struct EntryFolders {
  HomeFolders home = HomeFolders::of_process();
  bool icon_refused = false;

  HomeResult<UniqueFd> open(const fs::path& dir) const { return home.open(dir, /*make=*/true); }
};

// The icon value of an entry: the icon file's path once it is written, else the theme name.
std::string write_icon(std::span<const std::uint8_t> icon_png, EntryFolders& folders) {
  const auto icon = icon_path();
  if (!icon || folders.icon_refused) return "kelvaro";
  const fs::path dir = icon->parent_path();
  auto folder = folders.open(dir);
  if (!folder && folder.error().stopped()) {
    log_warn("not writing {}: {}", icon->string(), folder.error().stop);
    folders.icon_refused = true;
    return "kelvaro";
  }
  if (!folder) {
    log_warn("icon dir {}: {}", dir.string(), folder.error().text());
    return "kelvaro";
  }
  if (Status written = write_atomic_at(folder->get(), icon->filename().native(), icon_png, *icon);
      !written) {
    log_warn("write icon {}: {}", icon->string(), written.error());
    return "kelvaro";
  }
  return utf8_lossy(icon->string());
}

// Makes the entry just written in `dir` executable, as desktops want of a launcher they trust.
// Through a descriptor of the file itself: whoever owns the folder may have put a link or
// another file under the name meanwhile, and only the entry this run wrote is changed.
void make_executable_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  struct stat folder {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || ::fstat(dir, &folder) != 0) return;
  if (unsound_own_file(st, owner_of_new_entries(folder).uid, /*root_may_own=*/false)) return;
  (void)::fchmod(fd.get(), 0755);
}

void write_shortcut(const fs::path& entry, const fs::path& install_target,
                    std::span<const std::uint8_t> icon_png, EntryFolders& folders) {
  const fs::path dir = entry.parent_path();
  auto folder = folders.open(dir);
  if (!folder && folder.error().stopped()) {
    log_warn("not writing {}: {}", entry.string(), folder.error().stop);
    return;
  }
  if (!folder) {
    log_warn("shortcut {} failed: create dir {}: {}", entry.string(), dir.string(),
             folder.error().text());
    return;
  }
  const std::string text = desktop_entry_text(install_target, write_icon(icon_png, folders));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::string name = entry.filename().native();
  if (Status written = write_atomic_at(folder->get(), name, bytes, entry); !written) {
    log_warn("shortcut {} failed: write {}: {}", entry.string(), entry.string(), written.error());
    return;
  }
  make_executable_at(folder->get(), name);
  log_info("shortcut created: {}", entry.string());
}

}  // namespace

std::optional<fs::path> desktop_shortcut_path() {
  if (auto desktop = absolute_env_dir("XDG_DESKTOP_DIR")) return *desktop / entry_name;
  if (auto home = absolute_env_dir("HOME")) return *home / "Desktop" / entry_name;
  return std::nullopt;
}

std::optional<fs::path> menu_entry_path() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "applications" / entry_name;
}

std::optional<fs::path> icon_path() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "icons" / "hicolor" / "128x128" / "apps" / "kelvaro.png";
}

std::string desktop_entry_text(const fs::path& install_target, const std::string& icon_value) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Kelvaro\n"
      "Comment=Chat with your friends and communities\n"
      "Exec={}\n"
      "Path={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "StartupWMClass=Kelvaro\n"
      "Categories=Network;Chat;InstantMessaging;\n",
      quoted_exec_argument(utf8_lossy((install_target / "kelvaro").string())),
      escape_string_value(utf8_lossy(install_target.string())), escape_string_value(icon_value));
}

void write_shortcuts(const fs::path& install_target, bool start_menu, bool desktop,
                     std::span<const std::uint8_t> icon_png) {
  std::vector<fs::path> entries;
  if (start_menu) {
    if (auto path = menu_entry_path()) entries.push_back(*path);
  }
  if (desktop) {
    if (auto path = desktop_shortcut_path()) entries.push_back(*path);
  }
  EntryFolders folders;
  for (const auto& entry : entries) {
    // An entry names the program by a UTF-8 path; one with replaced bytes would start nothing.
    if (!is_valid_utf8(install_target.native())) {
      log_warn("shortcut {} failed: install folder {} is not valid UTF-8", entry.string(),
               utf8_lossy(install_target.native()));
      continue;
    }
    write_shortcut(entry, install_target, icon_png, folders);
  }
}

namespace {

// Removes the file at `path` (a link itself, never what it points at) from its folder as `home`
// reaches it: under another user's home a folder on the way that is not that user's keeps it,
// named in a warning. Whether it went.
bool remove_entry_file(const HomeFolders& home, const fs::path& path) {
  auto folder = home.open(path.parent_path(), /*make=*/false);
  if (!folder) {
    if (folder.error().stopped()) {
      log_warn("not removing {}: {}", path.string(), folder.error().stop);
    }
    return false;
  }
  return ::unlinkat(folder->get(), path.filename().c_str(), 0) == 0;
}

}  // namespace

void remove_shortcuts() {
  const HomeFolders home = HomeFolders::of_process();
  for (const auto& entry : {menu_entry_path(), desktop_shortcut_path()}) {
    if (entry && remove_entry_file(home, *entry)) {
      log_info("uninstall: removed shortcut {}", entry->string());
    }
  }
  if (auto icon = icon_path()) (void)remove_entry_file(home, *icon);
}

}  // namespace kelvaro
