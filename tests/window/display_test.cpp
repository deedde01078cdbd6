// Making the window where no display can be reached, and the start language of a fresh
// process.

#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/window/window_fixture.h"
#include "window/display_check.h"

namespace kelvaro::test {
namespace {

TEST(DisplayCheck, NeedsADisplayOrAChosenPlatform) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    bool wayland_plugin;
    std::optional<std::string> missing;
  } cases[] = {
      {{}, true, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
       true,
       "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ":0"}}, false, std::nullopt},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}},
       false,
       "no display: DISPLAY is not set and Qt has no Wayland platform plugin for WAYLAND_DISPLAY"},
  };
  for (const auto& c : cases) {
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(missing_display(env, c.wayland_plugin), c.missing);
  }
}

// Runs this test program in its probe mode with the given environment changes.
std::pair<int, std::string> run_probe(const std::string& env_changes) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "env " + env_changes + " '" + self + "' --create-without-display";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(DisplayCheck, CreateGivesAnErrorInsteadOfStopping) {
  const auto [code, out] = run_probe("-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

TEST(DisplayCheck, AFreshProcessStartsInTheLocaleLanguage) {
  EXPECT_EQ(run_probe("-u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=ru_RU.UTF-8 "
                      "QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software"),
            std::make_pair(0, std::string("created: Kelvaro — обновление\n")));
  EXPECT_EQ(run_probe("LANGUAGE=en:ru LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen"),
            std::make_pair(0, std::string("created: Kelvaro Updater\n")));
}

}  // namespace
}  // namespace kelvaro::test
