#include "app/ui/error_page.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <QString>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/closures.h"
#include "base/log.h"
#include "base/result.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace {

struct WordGroup {
  std::array<std::string_view, 7> words;
  UiErrorKind kind;
  // The errors of the system call that failed which mean this kind too, whatever the text.
  std::array<int, 2> errnos{};
};

constexpr std::array<WordGroup, 4> word_groups{{
    {{"network", "connection", "dns", "timed out"}, UiErrorKind::Network},
    // A chunk that does not decode (zstd's own texts, its frame checksum among them) or whose
    // content does not hash to its name is a damaged download like a bad signature.
    {{"signature", "untrusted", "tampered", "zstd decode failed", "doesn't match checksum",
      "data corruption detected", "hash mismatch"},
     UiErrorKind::Verification},
    // "not enough disk space" is the pipeline's own check of the free space before any move.
    {{"no space", "disk full", "not enough disk space"}, UiErrorKind::DiskFull, {ENOSPC, EDQUOT}},
    {{"did not exit", "still running"}, UiErrorKind::AppRunning},
}};

}  // namespace

UiErrorKind classify_error(std::string_view error) {
  // Unicode lower-casing, so that a letter outside ASCII whose small form is an ASCII letter
  // (the Kelvin sign) counts like that letter.
  const QByteArray lowered =
      QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size())).toLower().toUtf8();
  const std::string_view text(lowered.constData(), static_cast<std::size_t>(lowered.size()));
  const auto errnum = os_error_of(error);
  for (const auto& group : word_groups) {
    for (std::string_view word : group.words) {
      if (!word.empty() && text.find(word) != std::string_view::npos) return group.kind;
    }
    if (errnum && *errnum != 0 && std::ranges::find(group.errnos, *errnum) != group.errnos.end()) {
      return group.kind;
    }
  }
  return UiErrorKind::UpdateFailed;
}

std::string_view error_text(UiErrorKind kind, Language language) {
  switch (kind) {
    case UiErrorKind::Network:
      return ui_text(TextId::NetworkError, language);
    case UiErrorKind::Verification:
      return ui_text(TextId::VerificationError, language);
    case UiErrorKind::DiskFull:
      return ui_text(TextId::DiskFullError, language);
    case UiErrorKind::AppRunning:
      return ui_text(TextId::AppRunningError, language);
    case UiErrorKind::UpdateFailed:
      return ui_text(TextId::UpdateFailedError, language);
    case UiErrorKind::ElevationFailed:
      return ui_text(TextId::ElevationFailedError, language);
    case UiErrorKind::NotInstalled:
      return ui_text(TextId::NotInstalledError, language);
    case UiErrorKind::Generic:
    default:
      return ui_text(TextId::GenericError, language);
  }
}

void post_error_kind(GuiState& state, const WindowWeak& window, UiErrorKind kind) {
  state.shown_error = kind;
  state.retry_install = state.installing;
  ui_show_error(window, std::string(error_text(kind, language_is_russian.load())));
}

void finish_job(GuiState& state, const WindowWeak& window, std::string error, Screen screen) {
  if (state.cancel->load()) {
    log_info("update cancelled by user");
    state.shown_error.reset();
    ui_show_screen_idle(window, screen);
    return;
  }
  report_failure(state, window, "update/repair failed", error);
}

void report_failure(GuiState& state, const WindowWeak& window, std::string_view context,
                    const std::string& error) {
  log_error("{}: {}", context, error);
  post_error_kind(state, window, classify_error(error));
}

void report_not_installed(GuiState& state, const WindowWeak& window, const std::string& why) {
  log_error("uninstall failed: {}", why);
  post_error_kind(state, window, UiErrorKind::NotInstalled);
}

}  // namespace kelvaro
