/*
 * Sorts an engine error text into a kind by searching it for known words, and gives the sentence
 * shown for a kind in Russian or English. The search yields only the kinds in the word table or
 * UpdateFailed; the remaining kinds have to be chosen by the caller.
 */
#include "app/ui/error_kind.h"

#include <array>
#include <string>
#include <utility>

#include <QString>

namespace kelvaro {
namespace {

struct WordGroup {
  // Groups with fewer than four words leave the rest as empty views, which the search has to skip.
  std::array<std::string_view, 4> words;
  UiErrorKind kind;
};

// The order decides when a text fits several groups: "connection closed while reading signature"
// is Network, since that group is tried first. Words must be in lower case, as the searched text
// is.
constexpr std::array<WordGroup, 4> word_groups{{
    {{"network", "connection", "dns", "timed out"}, UiErrorKind::Network},
    {{"signature", "untrusted", "tampered"}, UiErrorKind::Verification},
    // "not enough disk space" is the pipeline's own check of the free space before any move.
    {{"os error 112", "no space", "disk full", "not enough disk space"}, UiErrorKind::DiskFull},
    {{"did not exit", "still running"}, UiErrorKind::AppRunning},
}};

}  // namespace

UiErrorKind classify_error(std::string_view error) {
  // Unicode lower-casing, so that a letter outside ASCII whose small form is an ASCII letter
  // (the Kelvin sign) counts like that letter.
  const QByteArray lowered =
      QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size())).toLower().toUtf8();
  // The view points into the buffer of `lowered`, which must therefore live until the search is
  // over.
  const std::string_view text(lowered.constData(), static_cast<std::size_t>(lowered.size()));
  for (const auto& group : word_groups) {
    for (std::string_view word : group.words) {
      // An empty word is found in any text at position 0; without the first test, every text that
      // isn't Network would become Verification.
      if (!word.empty() && text.find(word) != std::string_view::npos) return group.kind;
    }
  }
  return UiErrorKind::UpdateFailed;
}

// The views refer to string literals, so they stay valid after the call. A value that is no
// enumerator gets the Generic text through the default label.
std::string_view error_text(UiErrorKind kind, bool russian) {
  switch (kind) {
    case UiErrorKind::Network:
      return russian ? "Не удалось связаться с сервером обновлений. Проверьте подключение."
                     : "Could not reach the update server. Check your connection.";
    case UiErrorKind::Verification:
      return russian ? "Проверка обновления не удалась — загрузка могла повредиться."
                     : "Update verification failed — the download may be corrupted.";
    case UiErrorKind::DiskFull:
      return russian ? "Недостаточно места на диске для установки обновления."
                     : "Not enough free disk space to install the update.";
    case UiErrorKind::AppRunning:
      return russian ? "Kelvaro не закрылся. Закройте его и повторите обновление."
                     : "Kelvaro did not close. Close it and try updating again.";
    case UiErrorKind::UpdateFailed:
      return russian ? "Не удалось завершить обновление. Подробности — в журнале."
                     : "The update could not be completed. See the log for details.";
    case UiErrorKind::ElevationFailed:
      return russian ? "Не удалось получить права администратора."
                     : "Could not obtain administrator rights.";
    case UiErrorKind::NotInstalled:
      return russian ? "Установка Kelvaro не найдена — ничего не удалено."
                     : "No Kelvaro installation was found, so nothing was removed.";
    case UiErrorKind::Generic:
    default:
      return russian ? "Что-то пошло не так. Подробности — в журнале."
                     : "Something went wrong. See the log for details.";
  }
}

}  // namespace kelvaro
