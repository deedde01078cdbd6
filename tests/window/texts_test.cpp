// The window's languages: the start-language rule, language codes, the text table and its
// use by the QML files, placeholders, and the run-time switch.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <QCoreApplication>

#include "tests/window/window_fixture.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

using Env = std::map<std::string, std::string>;

// Feeds start_language from a map instead of the process environment, so the machine's own locale
// has no influence. A name that is not in the map gives nullopt, which keeps a variable that is
// not set apart from one that is set to "".
Language start(const Env& env) {
  return start_language([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(StartLanguage, FollowsTheFirstLocaleCandidate) {
  // How a value is read, by example: "ru_UA:en" is cut at the colon, its first piece "ru_UA" has
  // no exact match, and its base "ru" gives Russian. "rus" has the base "rus", which is not "ru",
  // so it gives English. An empty LANGUAGE is passed over and LC_ALL decides, whereas ":ru" is not
  // empty and its first piece, the empty one, counts.
  const struct {
    Env env;
    Language language;
  } cases[] = {
      {{}, Language::English},
      {{{"LANG", "ru_RU.UTF-8"}}, Language::Russian},
      {{{"LANGUAGE", "en:ru"}}, Language::English},  // only the first candidate counts
      {{{"LANGUAGE", ":ru"}}, Language::English},    // the empty piece is the source language
      {{{"LANGUAGE", ""}, {"LC_ALL", "ru"}}, Language::Russian},
      {{{"LANG", "C"}}, Language::English},
      {{{"LANG", "POSIX"}}, Language::English},
      {{{"LANG", "ru@latin"}}, Language::Russian},
      {{{"LANGUAGE", "ru_UA:en"}}, Language::Russian},  // base match
      {{{"LANG", "rus"}}, Language::English},           // a base is compared whole
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, Language::English},
      {{{"LC_ALL", "\xff\xfe"}, {"LANG", "ru_RU.UTF-8"}}, Language::Russian},  // not UTF-8: skipped
      {{{"LANGUAGE", "\xc3"}, {"LC_ALL", "ru"}}, Language::Russian},
      {{{"LANG", "de_DE.UTF-8"}}, Language::English},
  };
  for (const auto& c : cases) {
    // Lists the variables of the case for the failure message, as the cases have no names.
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(start(c.env), c.language) << shown;
  }
}

// Codes are compared exactly, unlike locale names: no region, no other case, no surrounding
// blanks. The empty code stands for English, the language of the source texts. Anything else gives
// no language, and the caller has to deal with that.
TEST(StartLanguage, CodesOfTheSelection) {
  EXPECT_EQ(language_for_code(""), Language::English);
  EXPECT_EQ(language_for_code("en"), Language::English);
  EXPECT_EQ(language_for_code("ru"), Language::Russian);
  for (const char* unknown : {"de", "RU", "ru_RU", " ru", "\xff"}) {
    EXPECT_FALSE(language_for_code(unknown)) << unknown;
  }
}

TEST(TextTable, BothLanguagesKeepThePlaceholders) {
  for (std::size_t i = 0; i < ui_text_pairs.size(); ++i) {
    // Counts "{}" pairs and goes on 2 characters after each hit, so "Kelvaro {} (build {})" gives
    // 2.
    const auto count = [](std::string_view text) {
      std::size_t n = 0;
      for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2))
        ++n;
      return n;
    };
    // Arguments are filled in by position. A translation with fewer pairs would drop a value, and
    // one with more would leave a gap. The numbers are compared here but not the order, which a
    // translator has to keep.
    EXPECT_EQ(count(ui_text_pairs[i].english), count(ui_text_pairs[i].russian)) << i;
    EXPECT_FALSE(ui_text_pairs[i].english.empty()) << i;
    EXPECT_FALSE(ui_text_pairs[i].russian.empty()) << i;
  }
  // Each language is offered under its own name.
  EXPECT_EQ(ui_text_pairs[34].english, ui_text_pairs[34].russian);
  // These entries are addressed by position, so inserting a text before them in the table means
  // adjusting both indexes.
  EXPECT_EQ(ui_text_pairs[35].english, ui_text_pairs[35].russian);
}

// Every text the QML files translate is in the table, so none stays English in Russian.
TEST(TextTable, HoldsEveryTranslatedTextOfTheQmlFiles) {
  // Only the English side is collected, because that is what stands in the QML files and serves as
  // the key for the translation.
  std::set<std::string> english;
  for (const auto& pair : ui_text_pairs) english.emplace(pair.english);
  // Group 1 is the literal between the quotes: characters other than a quote or backslash, or a
  // backslash with the character after it, so \" does not end the text. The closing bracket must
  // follow directly, so a call with a second argument is not matched. The text is taken as written
  // in the file, with its escapes not decoded.
  const std::regex call(R"re(qsTr\("((?:[^"\\]|\\.)*)"\))re");
  int calls = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KELVARO_SOURCE_DIR) / "window/qml")) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // A named copy, because the regex iterators point into this string and it must live as long as
    // the loop over them.
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
      ++calls;
      EXPECT_TRUE(english.contains((*it)[1].str()))
          << entry.path().filename() << ": " << (*it)[1].str();
    }
  }
  // Without this the test would also pass if the pattern matched nothing at all, since the checks
  // sit inside the loop.
  EXPECT_GT(calls, 0);
}

TEST(Placeholders, FillInOrder) {
  // Numbers are turned into text, as 42 shows. Too few arguments leave the remaining pairs empty
  // and too many are ignored; neither is an error. An argument that itself contains "{}" is copied
  // as it is and does not use up the next argument.
  const struct {
    QString text;
    QVariantList args;
    QString filled;
  } cases[] = {
      {"Version {}", {"0.2.0"}, "Version 0.2.0"},
      {"Kelvaro {} (build {})", {"1.4.0", 42}, "Kelvaro 1.4.0 (build 42)"},
      {"Install without administrator rights to {}?",
       {""},
       "Install without administrator rights to ?"},
      {"{} → {}", {"{}", "b"}, "{} → b"},  // an argument is not scanned again
      {"{} and {}", {"one"}, "one and "},
      {"no placeholder", {"x"}, "no placeholder"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_placeholders(c.text, c.args), c.filled) << c.text.toStdString();
}

TEST(Translator, SwitchesEveryTableTextBothWays) {
  auto window = UpdaterWindow::create();
  ASSERT_TRUE(window) << window.error();
  // Goes through the window, which is what switches the translation. The texts are then read with
  // QCoreApplication::translate, the lookup behind qsTr, and not from the table.
  ASSERT_TRUE((*window)->select_language("ru"));
  for (const auto& pair : ui_text_pairs) {
    // translate needs a terminated C string, which a table entry's view does not promise, hence
    // the copy.
    const std::string english(pair.english);
    EXPECT_EQ(QCoreApplication::translate("InstallPage", english.c_str()).toStdString(),
              pair.russian);
  }
  // A text that is not in the table comes back unchanged, as Qt does when it finds no translation.
  EXPECT_EQ(QCoreApplication::translate("InstallPage", "not a window text"), "not a window text");
  // Qt's own texts keep Qt's words, even where a window text reads the same: its folder dialog
  // is never half Russian.
  for (const char* context : {"QPlatformTheme", "QFileDialog", "QDialogButtonBox", "AnyPage"}) {
    // "Cancel" is a window text with a Russian form, so only the context can keep it English here.
    // A new QML page therefore has to be known to the translator by its name: "AnyPage" is not,
    // and gets the English text.
    EXPECT_EQ(QCoreApplication::translate(context, "Cancel"), "Cancel") << context;
  }
  // Switching back must restore the source text for each entry, so nothing of the Russian choice
  // may remain installed.
  ASSERT_TRUE((*window)->select_language("en"));
  for (const auto& pair : ui_text_pairs) {
    const std::string english(pair.english);
    EXPECT_EQ(QCoreApplication::translate("InstallPage", english.c_str()).toStdString(), english);
  }
}

TEST(Translator, AnUnknownCodeChangesNothing) {
  auto window = UpdaterWindow::create();
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE((*window)->select_language("ru"));
  // Tried while Russian is active. Had the refused code fallen back to English, the Russian
  // "Close" below would be lost; the English default at the start would have hidden that.
  auto refused = (*window)->select_language("de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no built-in translation for language code \"de\"");
  EXPECT_EQ(QCoreApplication::translate("DonePage", "Close"), QString::fromUtf8("Закрыть"));
  // The empty code is accepted and means English, so it differs from an unknown one.
  ASSERT_TRUE((*window)->select_language(""));
  EXPECT_EQ(QCoreApplication::translate("DonePage", "Close"), "Close");
}

// The translation is the application's: a second window neither chooses again nor resets it.
TEST(Translator, ASecondWindowKeepsTheLanguage) {
  auto first = UpdaterWindow::create();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->select_language("ru"));
  // Makes the environment ask for English while Russian is active. If the second window applied
  // the start-language rule again, its title would come out in English. The variable is removed
  // directly after the creation and before the first check, so an early return does not leave it
  // set for later tests.
  setenv("LANG", "en_US.UTF-8", 1);
  auto second = UpdaterWindow::create();
  unsetenv("LANG");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->window().title(), QString::fromUtf8("Kelvaro — обновление"));
  // Switching through the second window must change the title of the first, which shows that the
  // language is shared and that windows already open follow it.
  ASSERT_TRUE((*second)->select_language("en"));
  EXPECT_EQ((*first)->window().title(), "Kelvaro Updater");
}

}  // namespace
}  // namespace kelvaro::test

namespace kelvaro::test {
namespace {

using LanguageSwitchTest = WindowTest;

// Every text of the shell follows a switch at once, both ways, and so does every layout that
// measures one: the button rows are final when select_language returns.
TEST_F(LanguageSwitchTest, ChangesEveryShellTextAndItsLayoutBeforeReturning) {
  // Object name and English text of each item. The Russian text is looked up in ui_text_pairs, so
  // a reworded translation needs no change here, while a reworded English text does.
  const std::pair<const char*, const char*> texts[] = {
      {"title_text", "Kelvaro Updater"},
      {"required_dialog_title", "Required update"},
      {"required_dialog_message",
       "This is a required update — without it Kelvaro may work unreliably."},
      {"required_dialog_skip_caption", "Skip anyway"},
      {"required_dialog_update_caption", "Update"},
      {"admin_dialog_title", "Administrator rights denied"},
      {"admin_dialog_cancel_caption", "Cancel"},
      {"admin_dialog_confirm_caption", "Yes, change folder"},
      {"source_tree_dialog_title", "Can't install here"},
      {"source_tree_dialog_ok_caption", "OK"},
      {"menu_title", "Kelvaro Updater"},
      {"menu_description", "Installer and updater for Kelvaro."},
      {"menu_verify_caption", "Verify integrity"},
      {"menu_remove_caption", "Remove Kelvaro…"},
      {"menu_close_caption", "Close"},
  };
  // The version and the path fill placeholders in two of the texts. They are set once, before the
  // switches, so those texts must be rebuilt from the stored values when the language changes.
  state().set_own_version_text("0.2.0");
  state().set_fallback_install_path("/opt/Kelvaro");
  // Shows the dialog whose two buttons are measured at the end of each round.
  state().set_required_dialog_open(true);
  const auto text_of = [&](const char* name) { return item(name).property("text").toString(); };
  // Russian comes twice, so the switch is tested in both directions and once more after a return
  // to English.
  for (const char* code : {"ru", "en", "ru"}) {
    ASSERT_TRUE(updater->select_language(code));
    const bool russian = code == std::string("ru");
    for (const auto& [name, english] : texts) {
      // An English text in the list must stand in the table word for word, because the entry that
      // find_if returns is read at once.
      const std::string expected =
          russian
              ? std::string(std::find_if(ui_text_pairs.begin(), ui_text_pairs.end(),
                                         [&](const TextPair& p) { return p.english == english; })
                                ->russian)
              : english;
      EXPECT_EQ(text_of(name).toStdString(), expected) << name << " in " << code;
    }
    EXPECT_EQ(window().title().toStdString(), russian ? "Kelvaro — обновление" : "Kelvaro Updater");
    EXPECT_EQ(text_of("menu_version").toStdString(), russian ? "Версия 0.2.0" : "Version 0.2.0");
    EXPECT_EQ(text_of("admin_dialog_message").toStdString(),
              russian ? "Установить без прав администратора в /opt/Kelvaro?"
                      : "Install without administrator rights to /opt/Kelvaro?");
    const QRectF skip = scene_rect(item("required_dialog_skip"));
    const QRectF update = scene_rect(item("required_dialog_update"));
    // A button is as wide as its caption plus 28 px of padding, so its width changes with the
    // language. A caption of 80 px gives a button of 108.
    EXPECT_EQ(skip.width(), item("required_dialog_skip_caption").implicitWidth() + 28) << code;
    EXPECT_EQ(skip.right() + 10, update.x()) << code;
    // The row is fixed at its right end, 20 px inside the card, and the skip button ends 10 px
    // before the update button. A longer "Update" therefore moves the skip button to the left. A
    // layout still waiting for its next pass would keep the positions of the previous language and
    // fail here.
    EXPECT_EQ(update.right(), scene_rect(item("required_dialog_card")).right() - 20) << code;
  }
}

}  // namespace
}  // namespace kelvaro::test
