#include "window/display_check.h"

#include <QDir>
#include <QLibraryInfo>

namespace kelvaro {

std::optional<std::string> missing_display(const EnvLookup& env, bool has_wayland_plugin) {
  const auto set = [&](const char* name) {
    auto value = env(name);
    return value && !value->empty();
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY")) return std::nullopt;
  if (set("WAYLAND_DISPLAY")) {
    if (has_wayland_plugin) return std::nullopt;
    return "no display: DISPLAY is not set and Qt has no Wayland platform plugin for "
           "WAYLAND_DISPLAY";
  }
  return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

bool qt_has_wayland_plugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

}  // namespace kelvaro
