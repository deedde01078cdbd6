// The error kinds shown for the engine's error texts, and their texts in both languages.

#include "app/ui/error_kind.h"

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

// Tables pin down two steps that meet only in UiErrorKind: classify_error picks a kind from the
// words of an engine error, and error_text turns a kind into the sentence shown, in English or
// Russian. Classification is a search through word groups in a fixed order, with UpdateFailed when
// none matches. A change to the words or their order therefore shows up as a row with the wrong
// kind.
TEST(ClassifyError, EngineTextsByWordGroupInOrder) {
  struct Case {
    const char* error;
    UiErrorKind kind;
  };
  // Some rows are near misses. "no releases to verify against" holds "verify" but no word of the
  // verification group, and a hash mismatch has no group either, so both end at UpdateFailed like
  // the empty text. "DISK FULL" and "Timed Out" show that letter case does not matter.
  const Case cases[] = {
      {"GET stable/feed-linux-x64.json: network: Couldn't connect to server (after 3 attempts "
       "across 1 node(s))",
       UiErrorKind::Network},
      {"no update node responded (tried 2): Connection reset by peer", UiErrorKind::Network},
      {"resolve: DNS lookup failed", UiErrorKind::Network},
      {"read chunk: operation Timed Out", UiErrorKind::Network},
      // Network is tested before verification.
      {"stable/feed-linux-x64.json: signature verification failed (timed out)",
       UiErrorKind::Network},
      {"stable/feed-linux-x64.json: signature verification failed (untrusted or tampered)",
       UiErrorKind::Verification},
      {"stable/manifest-2.json.sig: not utf-8 (untrusted)", UiErrorKind::Verification},
      {"write /i/.kelva-update/staging/tree/a.tmp: No space left on device (os error 28)",
       UiErrorKind::DiskFull},
      {"rename a -> b: os error 112", UiErrorKind::DiskFull},
      {"DISK FULL", UiErrorKind::DiskFull},
      {"not enough disk space in /opt/Kelvaro: 5 MB needed, 1 MB free", UiErrorKind::DiskFull},
      {"process 4242 did not exit within 30s (app still running)", UiErrorKind::AppRunning},
      {"no releases to verify against", UiErrorKind::UpdateFailed},
      {"assemble kelvaro: hash mismatch (got 00, manifest 11)", UiErrorKind::UpdateFailed},
      {"", UiErrorKind::UpdateFailed},
      // Unicode lower-casing: the Kelvin sign is a "k".
      {"NETWOR\u212a down", UiErrorKind::Network},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.error), c.kind) << c.error;
}

TEST(ErrorText, EveryKindInBothLanguages) {
  struct Case {
    UiErrorKind kind;
    const char* english;
    const char* russian;
  };
  // The sentences are compared whole, so a change of wording has to be made here as well. Generic,
  // ElevationFailed and NotInstalled appear only in this table: no row of the classification table
  // expects them.
  const Case cases[] = {
      {UiErrorKind::Network, "Could not reach the update server. Check your connection.",
       "Не удалось связаться с сервером обновлений. Проверьте подключение."},
      {UiErrorKind::Verification, "Update verification failed — the download may be corrupted.",
       "Проверка обновления не удалась — загрузка могла повредиться."},
      {UiErrorKind::DiskFull, "Not enough free disk space to install the update.",
       "Недостаточно места на диске для установки обновления."},
      {UiErrorKind::AppRunning, "Kelvaro did not close. Close it and try updating again.",
       "Kelvaro не закрылся. Закройте его и повторите обновление."},
      {UiErrorKind::UpdateFailed, "The update could not be completed. See the log for details.",
       "Не удалось завершить обновление. Подробности — в журнале."},
      {UiErrorKind::Generic, "Something went wrong. See the log for details.",
       "Что-то пошло не так. Подробности — в журнале."},
      {UiErrorKind::ElevationFailed, "Could not obtain administrator rights.",
       "Не удалось получить права администратора."},
      {UiErrorKind::NotInstalled, "No Kelvaro installation was found, so nothing was removed.",
       "Установка Kelvaro не найдена — ничего не удалено."},
  };
  for (const auto& c : cases) {
    // The flag selects the language: false is English, true is Russian.
    EXPECT_EQ(error_text(c.kind, false), c.english);
    EXPECT_EQ(error_text(c.kind, true), c.russian);
  }
}

}  // namespace
}  // namespace kelvaro::test
