/*
 * Keeps the window's texts as English and Russian pairs and decides which language is shown. Two
 * tables are joined at compile time: code fetches a text by TextId through ui_text, while QML
 * texts go through UiTranslator, which finds the Russian by the English wording.
 * UiTranslator::installed() creates the translator on first use, with the language that
 * start_language reads from the environment, and set_language changes it later. fill_placeholders
 * then puts values into the "{}" marks, which both languages of a pair carry in the same order.
 */
#include "window/ui_texts.h"

#include <vector>

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "base/env.h"

namespace kelvaro {

namespace {

// The window's own texts, from index 0.
constexpr auto window_texts = std::to_array<TextPair>({
    {"Checking for updates…", "Проверка обновлений…"},
    {"Check again", "Проверить снова"},
    {"Verify integrity", "Проверить целостность"},
    {"Close", "Закрыть"},
    {"Kelvaro {} (build {})", "Kelvaro {} (сборка {})"},
    {"No releases in this branch yet", "В этой ветке пока нет релизов"},
    {"Latest version is installed", "Установлена актуальная версия"},
    {"required update", "обязательное обновление"},
    {"No changelog available.", "Список изменений недоступен."},
    {"Empty folder — full download; a folder with Kelvaro — update only.",
     "Пустая папка — полная загрузка; папка с Kelvaro — только обновление."},
    {"Change…", "Изменить…"},
    {"Skip", "Пропустить"},
    {"Update", "Обновить"},
    {"Update available", "Доступно обновление"},
    {"{} → {}", "{} → {}"},
    {"Download size: {}", "Размер загрузки: {}"},
    {"WHAT'S NEW", "ЧТО НОВОГО"},
    {"Browse…", "Обзор…"},
    {"Install", "Установить"},
    {"Choose a folder and options, then install.", "Выберите папку и параметры, затем установите."},
    {"Install Kelvaro", "Установка Kelvaro"},
    {"INSTALL FOLDER", "ПАПКА УСТАНОВКИ"},
    {"Start Menu shortcut", "Ярлык в меню «Пуск»"},
    {"Desktop shortcut", "Ярлык на рабочем столе"},
    {"Cancel", "Отмена"},
    {"Launch Kelvaro", "Запустить Kelvaro"},
    {"Done: Kelvaro {}", "Готово: Kelvaro {}"},
    {"Retry", "Повторить"},
    {"Something went wrong", "Что-то пошло не так"},
    {"Details are in the log.", "Подробности — в журнале."},
    {"This deletes your login, license and settings — cannot be undone.",
     "Это удалит вход, лицензию и настройки — восстановить нельзя."},
    {"Remove Kelvaro", "Удалить Kelvaro"},
    {"This will delete the installation at {} and its shortcuts.",
     "Будут удалены установка в {} и её ярлыки."},
    {"Delete all data and settings ({})", "Удалить все данные и настройки ({})"},
    {"Русский", "Русский"},
    {"English", "English"},
    {"Skip anyway", "Всё равно пропустить"},
    {"Yes, change folder", "Да, сменить папку"},
    {"OK", "OK"},
    {"Remove Kelvaro…", "Удалить Kelvaro…"},
    {"Kelvaro Updater", "Kelvaro — обновление"},
    {"Required update", "Обязательное обновление"},
    {"This is a required update — without it Kelvaro may work unreliably.",
     "Это обязательное обновление — без него Kelvaro может работать нестабильно."},
    {"Administrator rights denied", "В правах администратора отказано"},
    {"Install without administrator rights to {}?", "Установить без прав администратора в {}?"},
    {"Can't install here", "Сюда установить нельзя"},
    {"The folder {} is the Kelvaro source tree — installing there would overwrite the sources. "
     "Choose another folder.",
     "Папка {} — это дерево исходников Kelvaro; установка сюда затрёт исходники. Выберите "
     "другую папку."},
    {"Version {}", "Версия {}"},
    {"Installer and updater for Kelvaro.", "Инструмент установки и обновления Kelvaro."},
    {"Channel", "Канал"},
    {"Language", "Язык"},
    {"Menu", "Меню"},
    {"Minimise", "Свернуть"},
    {"Download progress", "Ход загрузки"},
    {"Built with Qt", "Создано на Qt"},
});

// Keeps the id next to its text so that the compiler can check the order; the id is dropped when
// the tables are joined.
struct ControllerText {
  TextId id;
  TextPair pair;
};

// The texts the controller builds, after the window's own, each beside the TextId that names it.
constexpr auto controller_texts = std::to_array<ControllerText>({
    {TextId::NetworkError,
     {"Could not reach the update server. Check your connection.",
      "Не удалось связаться с сервером обновлений. Проверьте подключение."}},
    {TextId::VerificationError,
     {"Update verification failed — the download may be corrupted.",
      "Проверка обновления не удалась — загрузка могла повредиться."}},
    {TextId::DiskFullError,
     {"Not enough free disk space to install the update.",
      "Недостаточно места на диске для установки обновления."}},
    {TextId::AppRunningError,
     {"Kelvaro did not close. Close it and try updating again.",
      "Kelvaro не закрылся. Закройте его и повторите обновление."}},
    {TextId::UpdateFailedError,
     {"The update could not be completed. See the log for details.",
      "Не удалось завершить обновление. Подробности — в журнале."}},
    {TextId::ElevationFailedError,
     {"Could not obtain administrator rights.", "Не удалось получить права администратора."}},
    {TextId::NotInstalledError,
     {"No Kelvaro installation was found, so nothing was removed.",
      "Установка Kelvaro не найдена — ничего не удалено."}},
    {TextId::GenericError,
     {"Something went wrong. See the log for details.",
      "Что-то пошло не так. Подробности — в журнале."}},
    {TextId::Downloading, {"Downloading…", "Скачивание…"}},
    {TextId::Assembling, {"Assembling…", "Сборка…"}},
    {TextId::Applying, {"Applying…", "Применение…"}},
    {TextId::Finishing, {"Finishing…", "Завершение…"}},
    {TextId::Preparing, {"Preparing…", "Подготовка…"}},
    {TextId::Megabytes, {"MB", "МБ"}},
    {TextId::MegabytesPerSecond, {"MB/s", "МБ/с"}},
    {TextId::Gigabytes, {"GB", "ГБ"}},
    {TextId::UpdatingTheUpdater, {"Updating the updater…", "Обновление модуля обновлений…"}},
    {TextId::UpdatingTheInstaller, {"Updating the installer…", "Обновление установщика…"}},
    {TextId::RemovingKelvaro, {"Removing Kelvaro…", "Удаление Kelvaro…"}},
    {TextId::FolderRefused,
     {"The folder {} can't hold a Kelvaro installation: it is a home or system folder, or it "
      "holds Kelvaro's settings. Choose another folder.",
      "Папка {} не подходит для установки Kelvaro: это домашняя или системная папка, или в ней "
      "хранятся настройки Kelvaro. Выберите другую папку."}},
});

// Every TextId is the index of its own text in the joined table.
constexpr bool ids_name_their_texts() {
  // Checked first: a TextId added without a text, or the reverse, makes the counts differ.
  if (window_texts.size() + controller_texts.size() != ui_text_count) return false;
  for (std::size_t i = 0; i < controller_texts.size(); ++i) {
    // There are 55 window texts, so the first controller text must have the id 55 and the last of
    // the 20 must have 74. Adding a window text moves all of these up by one, and the enum has to
    // follow.
    if (static_cast<std::size_t>(controller_texts[i].id) != window_texts.size() + i) return false;
  }
  return true;
}
static_assert(ids_name_their_texts(), "controller_texts must follow the order of TextId");

// Window texts fill the front of the table and controller texts the rest, which is the order the
// check above relies on. Being evaluated at compile time, a write past the end would stop the
// build.
constexpr std::array<TextPair, ui_text_count> join_texts() {
  std::array<TextPair, ui_text_count> table{};
  std::size_t at = 0;
  for (const TextPair& pair : window_texts) table[at++] = pair;
  for (const ControllerText& text : controller_texts) table[at++] = text.pair;
  return table;
}

}  // namespace

constexpr std::array<TextPair, ui_text_count> ui_text_pairs = join_texts();

std::string_view ui_text(TextId id, Language language) {
  // The id is used as the index without a range check, so it must be a declared TextId. The result
  // is a view into the constant table and stays valid for the whole run.
  const TextPair& pair = ui_text_pairs[static_cast<std::size_t>(id)];
  return language == Language::Russian ? pair.russian : pair.english;
}

namespace {

bool is_valid_utf8(std::string_view text) {
  return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

// Text before the first "." or "@", with "_" turned into "-": ru_RU.UTF-8 becomes ru-RU.
std::string normalise_locale(std::string_view value) {
  // Without a "." or "@" the search gives npos, and substr then keeps the whole value.
  std::string out(value.substr(0, value.find_first_of(".@")));
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// The language part alone: "ru-RU" gives "ru", and a text without a separator is returned whole.
std::string_view locale_base(std::string_view text) {
  return text.substr(0, text.find_first_of("-_@"));
}

}  // namespace

// Picks the language from the environment, with LANGUAGE ahead of LC_ALL, LC_MESSAGES and LANG.
// The first candidate found is compared with the known codes; with LANG=ru_RU.UTF-8 alone it is
// "ru-RU", which can match exactly or by its base "ru". Anything unmatched gives English.
Language start_language(const EnvLookup& env) {
  std::vector<std::string> candidates;
  const auto add = [&](std::string candidate) {
    // A locale named by several variables is kept once, at its earliest and so strongest place.
    for (const auto& seen : candidates) {
      if (seen == candidate) return;
    }
    candidates.push_back(std::move(candidate));
  };
  const auto counted = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    // An empty or malformed value counts as unset, so an empty LC_ALL does not hide a usable LANG.
    if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  if (auto language = counted("LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      const auto colon = rest.find(':');
      add(normalise_locale(rest.substr(0, colon)));
      // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off and
      // the loop would not end. For "ru:en" the first pass adds "ru" and leaves "en", and the
      // second adds "en" and stops here.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = counted(name)) add(normalise_locale(*value));
  }
  if (candidates.empty()) return Language::English;
  // A view into the vector's first string; it holds because nothing is added to candidates from
  // here on.
  const std::string_view first = candidates.front();
  for (const LanguageCode& known : window_language_codes) {
    if (known.code == first) return known.language;
  }
  // A second pass, so that an exact code anywhere in the table wins over an earlier entry that
  // shares only the base language.
  for (const LanguageCode& known : window_language_codes) {
    if (locale_base(known.code) == locale_base(first)) return known.language;
  }
  return Language::English;
}

// Unlike start_language this compares the code as given, without normalising it or falling back to
// its base, and reports an unknown code as none instead of English.
std::optional<Language> language_for_code(std::string_view code) {
  if (code == "en") return Language::English;
  for (const LanguageCode& known : window_language_codes) {
    if (known.code == code) return known.language;
  }
  return std::nullopt;
}

// Prepares the lookup from English to Russian and the set of contexts to answer for. The key is
// the exact English text, so a wording changed in QML but not in the table stays English on
// screen.
UiTranslator::UiTranslator(QObject* parent) : QTranslator(parent) {
  for (const auto& pair : ui_text_pairs) {
    russian_.insert(QString::fromUtf8(pair.english.data(), pair.english.size()),
                    QString::fromUtf8(pair.russian.data(), pair.russian.size()));
  }
  // A QML file's texts carry its name as their context.
  const QDir qml(QStringLiteral(":/Kelvaro/Window/qml"));
  // Lists only files directly in that resource folder; InstallPage.qml would give the context
  // "InstallPage". A new file there is picked up without a change here, one in a subfolder is not.
  for (const QFileInfo& file : qml.entryInfoList({QStringLiteral("*.qml")}, QDir::Files)) {
    contexts_.insert(file.completeBaseName());
  }
}

QString UiTranslator::translate(const char* context, const char* source_text,
                                const char* /*disambiguation*/, int /*n*/) const {
  // An empty answer keeps the source text, which is the English one. Only the window's own
  // texts are answered: Qt's dialogs ask for words like "Cancel" in their own contexts, and a
  // Russian word there would stand among Qt's English ones.
  if (language_ != Language::Russian || source_text == nullptr || context == nullptr) return {};
  if (!contexts_.contains(QString::fromUtf8(context))) return {};
  // A text missing from the table gives an empty string and so appears in English.
  return russian_.value(QString::fromUtf8(source_text));
}

// Changes what translate() answers from now on. Texts already on screen stay until they are
// evaluated again, which is left to the listeners of language_changed.
void UiTranslator::set_language(Language language) {
  if (language == language_) return;
  language_ = language;
  emit language_changed();
}

UiTranslator& UiTranslator::installed() {
  // One per application object; a new application gets a new one.
  static QPointer<UiTranslator> translator;
  // The translator is a child of the application and is deleted with it, which resets the QPointer
  // to null. The application object must exist before the first call.
  if (translator.isNull()) {
    translator = new UiTranslator(QCoreApplication::instance());
    // Written directly and before installation, so the first lookup already uses the start
    // language and no language_changed is emitted.
    translator->language_ = start_language(read_env_var);
    QCoreApplication::installTranslator(translator);
  }
  return *translator;
}

// Replaces each "{}" in turn with the next argument. "{} → {}" with 1.0 and 1.1 gives "1.0 → 1.1":
// the first mark is at 0, the second at 5, and the three characters between them are copied as
// they are.
QString fill_placeholders(const QString& text, const QVariantList& args) {
  QString out;
  out.reserve(text.size());
  qsizetype next = 0;
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(QLatin1String("{}"), from);
    if (at < 0) break;
    out.append(QStringView(text).mid(from, at - from));
    // A mark without an argument is dropped from the result, and surplus arguments are ignored.
    if (next < args.size()) out.append(args[next].toString());
    ++next;
    // The search goes on in the original text, so a "{}" inside an inserted argument, such as a
    // folder name, is not filled in.
    from = at + 2;
  }
  out.append(QStringView(text).mid(from));
  return out;
}

}  // namespace kelvaro
