#pragma once

// The window's built-in languages: English as the source texts, Russian as the one
// translation, the rule that picks one of them from the locale, and the run-time switch.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <QVariantList>

#include "window/ui_language.h"

namespace kelvaro {

struct TextPair {
  std::string_view english;
  std::string_view russian;
};

// The texts the controller builds itself, by their index in ui_text_pairs; the window's own
// texts come before them.
enum class TextId : std::size_t {
  NetworkError = 49,
  VerificationError,
  DiskFullError,
  AppRunningError,
  UpdateFailedError,
  ElevationFailedError,
  NotInstalledError,
  GenericError,
  Downloading,
  Assembling,
  Applying,
  Finishing,
  Preparing,
  Megabytes,
  MegabytesPerSecond,
  Gigabytes,
  UpdatingTheUpdater,
  UpdatingTheInstaller,
  RemovingKelvaro,
};

inline constexpr std::size_t ui_text_count = static_cast<std::size_t>(TextId::RemovingKelvaro) + 1;

// Every translatable text of the window and the controller, identified by its index. "{}" is a
// placeholder that the showing binding fills in order (Texts.fill).
extern const std::array<TextPair, ui_text_count> ui_text_pairs;

// The text `id` in `language`.
std::string_view ui_text(TextId id, Language language);

// The language codes of the window, by translation index: 0 the source language (English,
// code ""), 1 Russian.
inline constexpr std::array<std::string_view, 2> window_language_codes = {"", "ru"};

std::optional<std::string> read_process_env(const char* name);

// The start language from the locale: LANGUAGE (split at ":"), then LC_ALL, LC_MESSAGES and
// LANG; only the first candidate counts, matched exactly and then by its base against the
// codes above. Gives the translation index (0 when nothing matches).
int start_language_index(const EnvLookup& env);

// The index of a language code: "" and "en" give 0, "ru" gives 1, anything else none.
std::optional<int> language_index_for_code(std::string_view code);

// Maps the English source texts to Russian while the index is 1. Installed once into the
// application; every window's engine re-translates when the index changes.
class UiTranslator : public QTranslator {
  Q_OBJECT
 public:
  explicit UiTranslator(QObject* parent);

  QString translate(const char* context, const char* source_text, const char* disambiguation,
                    int n) const override;
  bool isEmpty() const override { return false; }

  int index() const { return index_; }
  // Sets the translation index; emits index_changed when it differs.
  void set_index(int index);

  // The translator installed into the running application, made and installed on the first
  // call with the start language of the locale. Needs a QCoreApplication.
  static UiTranslator& installed();

 signals:
  void index_changed();

 private:
  QHash<QString, QString> russian_;
  int index_ = 0;
};

// Each "{}" of a text, in order, takes the next argument as text; a placeholder past the last
// argument becomes empty. Arguments are not scanned for placeholders themselves.
QString fill_placeholders(const QString& text, const QVariantList& args);

// The same for QML: Texts.fill(qsTr("Version {}"), [UiState.own_version_text]).
class Texts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  explicit Texts(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QString fill(const QString& text, const QVariantList& args) const {
    return fill_placeholders(text, args);
  }
};

}  // namespace kelvaro
