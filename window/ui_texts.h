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
#include <QSet>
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
// texts come before them. The table's definition checks at compile time that each value is the
// index of its own text.
enum class TextId : std::size_t {
  NetworkError = 55,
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
  FolderRefused,
};

inline constexpr std::size_t ui_text_count = static_cast<std::size_t>(TextId::FolderRefused) + 1;

// Every translatable text of the window and the controller, identified by its index. "{}" is a
// placeholder that the showing binding fills in order (Texts.fill).
extern const std::array<TextPair, ui_text_count> ui_text_pairs;

// The text `id` in `language`.
std::string_view ui_text(TextId id, Language language);

// The language codes of the window: "" is the source language, English.
struct LanguageCode {
  std::string_view code;
  Language language;
};
inline constexpr std::array<LanguageCode, 2> window_language_codes = {
    {{"", Language::English}, {"ru", Language::Russian}}};

// The start language from the locale: LANGUAGE (split at ":"), then LC_ALL, LC_MESSAGES and
// LANG; only the first candidate counts, matched exactly and then by its base against the
// codes above. English when nothing matches.
Language start_language(const EnvLookup& env);

// The language of a code: "" and "en" give English, "ru" Russian, anything else none.
std::optional<Language> language_for_code(std::string_view code);

// Maps the English source texts to Russian while the language is Russian. Installed once into the
// application; every window's engine re-translates when the language changes.
class UiTranslator : public QTranslator {
  Q_OBJECT
 public:
  explicit UiTranslator(QObject* parent);

  QString translate(const char* context, const char* source_text, const char* disambiguation,
                    int n) const override;
  bool isEmpty() const override { return false; }

  Language language() const { return language_; }
  // Sets the language; emits language_changed when it differs.
  void set_language(Language language);

  // The translator installed into the running application, made and installed on the first
  // call with the start language of the locale. Needs a QCoreApplication.
  static UiTranslator& installed();

 signals:
  void language_changed();

 private:
  QHash<QString, QString> russian_;
  QSet<QString> contexts_;  // the window's QML files, by name
  Language language_ = Language::English;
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
