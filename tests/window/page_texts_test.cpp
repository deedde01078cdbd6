// Every text the pages show, in English and Russian with their placeholders filled, and the
// switch of language while a page is shown (the page stays, its texts change).

#include <utility>

#include <QPointer>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

// The texts shown below root, in tree order (the notes' HTML aside).
void collect_texts(QQuickItem& root, std::vector<std::string>& out) {
  // The type is matched by class name, which also accepts subclasses. isVisible() is false below a
  // hidden parent too, so texts in hidden groups are left out. Empty texts are dropped below, so
  // clearing a value can shorten the list and shift later indexes.
  if (root.inherits("QQuickText") && root.isVisible() && root.objectName() != "ReleaseNoteBody") {
    const QString text = root.property("text").toString();
    if (!text.isEmpty()) out.push_back(text.toStdString());
  }
  // Depth first, a parent before its children. The expected lists and the indexes used in the
  // tests depend on this order.
  for (QQuickItem* child : root.childItems()) collect_texts(*child, out);
}

// The lists are compared whole, so a missing, extra or reordered text fails as much as a wrong
// one.
struct PageTexts {
  Screen screen;
  std::vector<std::string> english;
  std::vector<std::string> russian;
};

class PageTextsTest : public PageTest {
 protected:
  // Starts at the page area, so texts elsewhere in the window do not count. It walks the tree anew
  // at each call and therefore sees the current language and state.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    collect_texts(item("page_area"), out);
    return out;
  }
};

TEST_F(PageTextsTest, EveryPageInBothLanguages) {
  // These four flags stay set for the whole loop; the lists below hold for this one combination.
  state().set_started_standalone(true);
  state().set_update_required(true);
  state().set_can_cancel(true);
  state().set_delete_all_data(true);
  const std::string path = "/home/user/.local/share/Kelvaro";
  const std::string error = "The download failed. Check your internet connection.";
  // Texts that come from the state, such as the path, the error message, the phase and the
  // download size, are the same in both lists: switching the language translates the text around
  // them, not the values.
  const std::vector<PageTexts> pages = {
      {Screen::CheckingPage, {"Checking for updates…"}, {"Проверка обновлений…"}},
      {Screen::UpToDatePage,
       {"✓", "Latest version is installed", "Kelvaro 1.4.2 (build 317)", "Check again",
        "Verify integrity", "Close"},
       {"✓", "Установлена актуальная версия", "Kelvaro 1.4.2 (сборка 317)", "Проверить снова",
        "Проверить целостность", "Закрыть"}},
      {Screen::UpdateAvailablePage,
       {"Update available", "1.4.2 → 1.5.0", "Download size: 48.3 MB", "required update",
        "WHAT'S NEW", "No changelog available.",
        "Empty folder — full download; a folder with Kelvaro — update only.", path, "Change…",
        "Skip", "Update"},
       {"Доступно обновление", "1.4.2 → 1.5.0", "Размер загрузки: 48.3 MB",
        "обязательное обновление", "ЧТО НОВОГО", "Список изменений недоступен.",
        "Пустая папка — полная загрузка; папка с Kelvaro — только обновление.", path, "Изменить…",
        "Пропустить", "Обновить"}},
      {Screen::InstallPage,
       {"Install Kelvaro", "Choose a folder and options, then install.", "INSTALL FOLDER", path,
        "Browse…", "✓", "Start Menu shortcut", "✓", "Desktop shortcut", "Install"},
       {"Установка Kelvaro", "Выберите папку и параметры, затем установите.", "ПАПКА УСТАНОВКИ",
        path, "Обзор…", "✓", "Ярлык в меню «Пуск»", "✓", "Ярлык на рабочем столе", "Установить"}},
      {Screen::ProgressPage,
       {"Downloading…", "12 / 48 MB  ·  3.4 MB/s", "Cancel"},
       {"Downloading…", "12 / 48 MB  ·  3.4 MB/s", "Отмена"}},
      {Screen::DonePage,
       {"✓", "Done: Kelvaro 1.5.0", "Launch Kelvaro", "Close"},
       {"✓", "Готово: Kelvaro 1.5.0", "Запустить Kelvaro", "Закрыть"}},
      {Screen::ErrorPage,
       {"!", "Something went wrong", error, "Details are in the log.", "Retry", "Close"},
       {"!", "Что-то пошло не так", error, "Подробности — в журнале.", "Повторить", "Закрыть"}},
      {Screen::UninstallPage,
       {"Remove Kelvaro", "This will delete the installation at " + path + " and its shortcuts.",
        "✓", "Delete all data and settings (~/.config/Kelvaro)",
        "This deletes your login, license and settings — cannot be undone.", "Close",
        "Remove Kelvaro"},
       {"Удалить Kelvaro", "Будут удалены установка в " + path + " и её ярлыки.", "✓",
        "Удалить все данные и настройки (~/.config/Kelvaro)",
        "Это удалит вход, лицензию и настройки — восстановить нельзя.", "Закрыть",
        "Удалить Kelvaro"}},
  };
  for (const PageTexts& page : pages) {
    // Names the page in any failure message of this round. The enum value is used as an index, so
    // page_names must keep the order of Screen.
    SCOPED_TRACE(page_names[std::to_underlying(page.screen)]);
    ASSERT_TRUE(updater->select_language("en"));
    // The page is shown once per round and then only watched: if a language switch destroyed it,
    // this pointer would become null and the last check would fail.
    QPointer<QQuickItem> shown_page = &show_page(page.screen);
    EXPECT_EQ(shown(), page.english);
    ASSERT_TRUE(updater->select_language("ru"));
    EXPECT_EQ(shown(), page.russian);
    // Switching back shows that the texts follow the language in both directions, not just away
    // from the one the page was built with.
    ASSERT_TRUE(updater->select_language("en"));
    EXPECT_EQ(shown(), page.english);
    // Looks the page up again and compares addresses, so a rebuilt page with the right texts still
    // fails.
    EXPECT_EQ(find_item(item("page_area"), page_names[std::to_underlying(page.screen)]),
              shown_page.data());
  }
}

// Nothing waits between a setter and the reading of the texts, so a change must reach the items
// within the setter call. The cases are mostly empty values, which show what is left of a text
// when its placeholder has nothing to fill it.
TEST_F(PageTextsTest, StateChangesShowAtOnce) {
  show_page(Screen::UpToDatePage);
  state().set_no_releases(true);
  // With no version the version line disappears altogether, instead of staying with a gap.
  state().set_installed_version("");
  EXPECT_EQ(shown(), (std::vector<std::string>{"No releases in this branch yet", "Check again",
                                               "Verify integrity", "Close"}));
  state().set_installed_version("2.0.1");
  // A negative build number is shown as it is, neither hidden nor clamped to zero.
  state().set_installed_build(-7);
  EXPECT_EQ(shown()[1], "Kelvaro 2.0.1 (build -7)");

  show_page(Screen::UpdateAvailablePage);
  // Here the line stays: "1.4.2 → 1.5.0" loses its left part but keeps the space before the arrow.
  state().set_installed_version("");
  state().set_download_size_text("");
  EXPECT_EQ(shown()[1], " → 1.5.0");
  EXPECT_EQ(shown()[2], "Download size: ");

  show_page(Screen::DonePage);
  state().set_done_version("");
  // The space before the missing version remains, and the comparison includes it.
  EXPECT_EQ(shown()[1], "Done: Kelvaro ");

  show_page(Screen::ErrorPage);
  // The empty message is skipped by collect_texts(), so five texts remain of the six this page has
  // with a message.
  state().set_error_message("");
  EXPECT_EQ(shown(), (std::vector<std::string>{"!", "Something went wrong",
                                               "Details are in the log.", "Retry", "Close"}));

  show_page(Screen::UninstallPage);
  state().set_install_path("");
  // The empty path leaves its two surrounding spaces side by side.
  EXPECT_EQ(shown()[1], "This will delete the installation at  and its shortcuts.");
}

}  // namespace
}  // namespace kelvaro::test
