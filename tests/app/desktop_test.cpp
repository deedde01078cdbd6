// The desktop integration: where the entries and the icon go, the entry text, and writing and
// removing them (checked with desktop-file-validate).

#include "app/ui/desktop.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/env_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nobody.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// Checks the desktop integration at three levels: paths derived from the environment, the exact
// entry text, and files written and removed under a temporary home. The fixtures set HOME and the
// XDG variables before the calls, because the paths follow the environment; this also keeps the
// tests away from the real user's desktop. The file tests build on the text tests by comparing a
// written entry with desktop_entry_text. This helper turns a null table value into an unset
// variable, which is a different case from one set to "".
std::optional<std::string> env_value(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class DesktopLocations : public EnvFixture {};

TEST_F(DesktopLocations, FromTheEnvironment) {
  // A null input is an unset variable; an expected nullopt means that no path may be offered at
  // all.
  struct Case {
    const char* home;
    const char* data_home;
    const char* desktop_dir;
    std::optional<std::string> shortcut;
    std::optional<std::string> menu;
  };
  // An empty XDG value counts as unset, so "/h" with "" and "" gives the same paths as "/h" alone.
  // Without HOME the two results part: "/d" is still enough for the menu entry, but the shortcut
  // has no folder to fall back to.
  const std::vector<Case> cases = {
      {"/h", nullptr, nullptr, "/h/Desktop/kelvaro.desktop",
       "/h/.local/share/applications/kelvaro.desktop"},
      {"/h", "/d", "/desk", "/desk/kelvaro.desktop", "/d/applications/kelvaro.desktop"},
      {"/h", "", "", "/h/Desktop/kelvaro.desktop", "/h/.local/share/applications/kelvaro.desktop"},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, "/d", nullptr, std::nullopt, "/d/applications/kelvaro.desktop"},
      // Relative values name no folder: they would depend on the current directory.
      {"rel", "rel-data", "rel-desk", std::nullopt, std::nullopt},
      {"", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    set("HOME", env_value(c.home));
    set("XDG_DATA_HOME", env_value(c.data_home));
    set("XDG_DESKTOP_DIR", env_value(c.desktop_dir));
    const auto shortcut = desktop_shortcut_path();
    const auto menu = menu_entry_path();
    EXPECT_EQ(shortcut ? std::optional(shortcut->string()) : std::nullopt, c.shortcut)
        << (c.home ? c.home : "(unset)");
    EXPECT_EQ(menu ? std::optional(menu->string()) : std::nullopt, c.menu);
    const auto icon = icon_path();
    // The icon and the menu entry both live under the data folder, so either both have a path or
    // neither has.
    EXPECT_EQ(icon.has_value(), menu.has_value());
    if (icon) {
      EXPECT_EQ(icon->filename(), "kelvaro.png");
    }
  }
}

TEST(DesktopEntryText, TemplateAndEscapes) {
  EXPECT_EQ(desktop_entry_text("/home/u/.local/share/Kelvaro", "/i/kelvaro.png"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kelvaro\n"
            "Comment=Chat with your friends and communities\n"
            "Exec=\"/home/u/.local/share/Kelvaro/kelvaro\"\n"
            "Path=/home/u/.local/share/Kelvaro\n"
            "Icon=/i/kelvaro.png\n"
            "Terminal=false\n"
            "StartupWMClass=Kelvaro\n"
            "Categories=Network;Chat;InstantMessaging;\n");
  // Exec is escaped twice, first as a quoted argument and then as a string value; Path takes only
  // the second step. One backslash in the folder thus becomes four in Exec and two in Path, and a
  // double quote gets two backslashes in Exec but stays bare in Path. A percent sign is doubled
  // only in Exec, where it would start a field code. A byte that is not UTF-8 becomes U+FFFD in
  // both.
  const struct {
    const char* target;
    const char* exec;
    const char* path;
  } cases[] = {
      {"/home/u/My Apps", "Exec=\"/home/u/My Apps/kelvaro\"\n", "Path=/home/u/My Apps\n"},
      {"/a\"b", "Exec=\"/a\\\\\"b/kelvaro\"\n", "Path=/a\"b\n"},
      {"/a$b`c%d", "Exec=\"/a\\\\$b\\\\`c%%d/kelvaro\"\n", "Path=/a$b`c%d\n"},
      {"/a\\b", "Exec=\"/a\\\\\\\\b/kelvaro\"\n", "Path=/a\\\\b\n"},
      {"/a\nExec=evil", "Exec=\"/a\\nExec=evil/kelvaro\"\n", "Path=/a\\nExec=evil\n"},
      {"/\xff/x", "Exec=\"/\xef\xbf\xbd/x/kelvaro\"\n", "Path=/\xef\xbf\xbd/x\n"},
  };
  for (const auto& c : cases) {
    const std::string text = desktop_entry_text(c.target, "kelvaro");
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    EXPECT_NE(text.find(c.path), std::string::npos) << text;
    // The template has ten lines. The count must hold for the target with a line break too, or the
    // rest of the folder's name would become a key of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
  }
}

// desktop-file-validate's verdict on a file: empty when it is valid.
std::string validate(const fs::path& file) {
  // The single quotes keep spaces and double quotes in the path from the shell, so the path must
  // hold no single quote. Error output is merged in, so that a message there also counts as a
  // complaint.
  const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  // Closing the pipe is left to the deleter and the exit status is not read: the verdict is the
  // printed text alone.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

// Sends every path into the temporary folder. XDG_DESKTOP_DIR is unset so that the shortcut falls
// back to home/Desktop. Neither "home" nor "data" is created here, which lets the tests see which
// folders the code makes.
class Shortcuts : public EnvFixture {
 protected:
  void SetUp() override {
    set("HOME", (dir_.path() / "home").string());
    set("XDG_DATA_HOME", (dir_.path() / "data").string());
    set("XDG_DESKTOP_DIR", std::nullopt);
  }
  fs::path menu() const { return dir_.path() / "data/applications/kelvaro.desktop"; }
  fs::path desktop() const { return dir_.path() / "home/Desktop/kelvaro.desktop"; }
  fs::path icon() const { return dir_.path() / "data/icons/hicolor/128x128/apps/kelvaro.png"; }

  TempDir dir_;
  // Four bytes are enough, because the icon is only compared byte for byte and not decoded.
  const std::vector<std::uint8_t> png_{0x89, 'P', 'N', 'G'};
};

TEST_F(Shortcuts, BothEntriesAreValidExecutableAndShareTheIcon) {
  // The space and the double quotes make the validator judge the escaping of a real file, not just
  // a plain path.
  const fs::path target = dir_.path() / "My \"Apps\"/Kelvaro";
  write_shortcuts(target, true, true, png_);
  for (const auto& entry : {menu(), desktop()}) {
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
    EXPECT_EQ(validate(entry), "") << read_file(entry);
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0755));
    // Equality with the full icon path shows that the entry refers to the icon file just written,
    // not to the theme name.
    EXPECT_EQ(read_file(entry), desktop_entry_text(target, icon().string()));
  }
  EXPECT_EQ(read_file(icon()), std::string("\x89PNG"));

  remove_shortcuts();
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_FALSE(fs::exists(desktop()));
  EXPECT_FALSE(fs::exists(icon()));
  remove_shortcuts();  // nothing left: no error
}

TEST_F(Shortcuts, OnlyTheTickedEntriesAreWritten) {
  write_shortcuts("/opt/Kelvaro", false, false, png_);
  // With nothing ticked, not even the icon or a parent folder may appear.
  EXPECT_FALSE(fs::exists(dir_.path() / "data"));
  EXPECT_FALSE(fs::exists(dir_.path() / "home"));
  write_shortcuts("/opt/Kelvaro", false, true, png_);
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_TRUE(fs::exists(desktop()));
}

TEST_F(Shortcuts, IconThatCannotBeWrittenFallsBackToTheThemeName) {
  // A regular file at data/icons stops the folders below it from being made, while
  // data/applications stays free for the entry.
  write_file(dir_.path() / "data/icons", "a file where the icon folders go");
  write_shortcuts("/opt/Kelvaro", true, false, png_);
  ASSERT_TRUE(fs::exists(menu()));
  // A bare name is looked up in the icon theme, so the entry stays valid without an icon file.
  EXPECT_NE(read_file(menu()).find("\nIcon=kelvaro\n"), std::string::npos);
  EXPECT_EQ(validate(menu()), "");
}

TEST_F(Shortcuts, EntryInTheWayOfAFolderSkipsOnlyThatEntry) {
  write_file(dir_.path() / "home/Desktop", "a file where the desktop folder goes");
  write_shortcuts("/opt/Kelvaro", true, true, png_);
  EXPECT_TRUE(fs::exists(menu()));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "home/Desktop"));
}

TEST_F(Shortcuts, AnInstallFolderThatIsNotUtf8GetsNoEntries) {
  // The entry text would replace the bad byte by U+FFFD and so name another folder; writing no
  // entry avoids a launcher that leads nowhere.
  write_shortcuts(dir_.path() / "bad\xff/Kelvaro", true, true, png_);
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_FALSE(fs::exists(desktop()));
}

TEST_F(Shortcuts, ALinkAtTheEntryIsReplacedNotWrittenThrough) {
  write_file(dir_.path() / "victim", "keep");
  fs::create_directories(menu().parent_path());
  fs::create_symlink(dir_.path() / "victim", menu());
  write_shortcuts("/opt/Kelvaro", true, false, png_);
  EXPECT_EQ(read_file(dir_.path() / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(menu()));
}

// Root run with a user's home (sudo -E) makes the user's entries: each folder it makes and each
// file it writes there is the user's, so that the user's own later runs can replace and remove
// them.
TEST_F(Shortcuts, WhatRootMakesUnderAnotherUsersHomeIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give entries to another user";
  // Both base folders exist beforehand and belong to the other user, so everything checked below
  // them is made by write_shortcuts running as root.
  for (const char* base : {"home", "data"}) {
    fs::create_directory(dir_.path() / base);
    ASSERT_EQ(::chown((dir_.path() / base).c_str(), nobody_uid, nobody_gid), 0);
  }
  write_shortcuts("/opt/Kelvaro", true, true, png_);
  for (const fs::path rel : {"data/applications", "data/applications/kelvaro.desktop", "data/icons",
                             "data/icons/hicolor/128x128/apps/kelvaro.png", "home/Desktop",
                             "home/Desktop/kelvaro.desktop"}) {
    // lstat reads the owner of the entry itself, not of something a link points to.
    struct stat st {};
    ASSERT_EQ(::lstat((dir_.path() / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_uid, nobody_uid) << rel;
    EXPECT_EQ(st.st_gid, nobody_gid) << rel;
  }
  // Giving the entries away must not cost them their executable mode.
  EXPECT_EQ(fs::status(menu()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(desktop()).permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace
}  // namespace kelvaro::test
