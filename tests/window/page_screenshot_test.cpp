// Pictures of every page and of the channel popup in English and Russian, written to
// build/artifacts/window/ for a person to look at.

#include <string_view>

#include <QTest>

#include "tests/window/page_fixture.h"

namespace kelvaro::test {
namespace {

// GoogleTest runs every TEST_P below once with "en" and once with "ru". The parameter picks the
// language, the sample texts and the ending of the picture's name, so the two runs do not
// overwrite each other.
class PageScreenshotTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no picture is taken in the
    // wrong language.
    ASSERT_TRUE(updater->select_language(GetParam()));
    // The controller writes its texts in the window's language; so do the pictures.
    state().set_download_size_text(russian() ? "48.3 МБ" : "48.3 MB");
    state().set_phase_text(russian() ? "Скачивание…" : "Downloading…");
    state().set_progress_text(russian() ? "12 / 48 МБ  ·  3.4 МБ/с" : "12 / 48 MB  ·  3.4 MB/s");
    state().set_error_message(
        russian() ? "Не удалось связаться с сервером обновлений. Проверьте подключение."
                  : "Could not reach the update server. Check your connection.");
  }

  // The view compares characters; comparing the bare pointer with a literal would compare
  // addresses.
  static bool russian() { return std::string_view(GetParam()) == "ru"; }

  // Waits first, so that no half-finished fade or layout is grabbed. "page_done" becomes
  // "page_done_ru", so a name used twice would clash. The checks are EXPECTs: a bad picture fails
  // the test, but the later ones are still taken.
  QImage shot(const std::string& what) {
    wait_until_still();
    const QImage image = save_screenshot(window(), what + "_" + GetParam());
    EXPECT_FALSE(is_blank(image)) << what;
    EXPECT_EQ(image.size(), QSize(600, 440)) << what;
    return image;
  }
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, PageScreenshotTest, ::testing::Values("en", "ru"));

TEST_P(PageScreenshotTest, StatusPages) {
  show_page(Screen::CheckingPage);
  shot("page_checking");
  show_page(Screen::UpToDatePage);
  shot("page_up_to_date");
  // Values set here stay set for the later steps, so the order decides what the following pictures
  // show.
  state().set_no_releases(true);
  shot("page_up_to_date_no_releases");
  state().set_busy(true);
  show_page(Screen::ProgressPage);
  state().set_can_cancel(true);
  shot("page_progress_bar");
  state().set_progress_indeterminate(true);
  state().set_phase_text(russian() ? "Подготовка…" : "Preparing…");
  shot("page_progress_spinner");
  state().set_busy(false);
  show_page(Screen::DonePage);
  shot("page_done");
  show_page(Screen::ErrorPage);
  shot("page_error");
}

TEST_P(PageScreenshotTest, FormPages) {
  show_page(Screen::InstallPage);
  shot("page_install");
  state().set_delete_all_data(true);
  show_page(Screen::UninstallPage);
  shot("page_uninstall");
}

TEST_P(PageScreenshotTest, UpdatePage) {
  state().set_release_note_rows(note_rows(sample_notes(8)));
  state().set_started_standalone(true);
  show_page(Screen::UpdateAvailablePage);
  shot("page_update_standalone");
  // Scrolled a little, the pointer on the bar: its track, wide thumb and arrows show.
  for (int i = 0; i < 5; ++i) click_item("notes_vertical_bar_increase");
  hover(window(), centre_of(item("notes_vertical_bar")));
  shot("page_update_scroll_bar");
  state().set_started_standalone(false);
  state().set_update_required(true);
  state().set_release_note_rows(note_rows(sample_notes(1)));
  shot("page_update_required");
  state().set_release_note_rows(note_rows({}));
  shot("page_update_no_changelog");
  // Code lines longer than the row, fenced and indented, wrap inside it.
  std::string code;
  // Ten options of 17 characters and two of 18 make 206 characters, with spaces to break at.
  for (int i = 0; i < 12; ++i) code += "--option-" + std::to_string(i) + "=value ";
  std::string path = "/usr/share/kelvaro/";
  // 19 + 10 × 9 + 4 × 10 = 149 characters without a space, so this line has no word boundary to
  // wrap at.
  for (int i = 0; i < 14; ++i) path += "segment" + std::to_string(i) + "/";
  state().set_release_note_rows(
      note_rows({{"1.5.0", "2026-03-02", russian() ? "Новые ключи запуска." : "New start options.",
                  "```\nkelvaro " + code + "\n```\n\n    " + path + "\n"}}));
  shot("page_update_long_code");
}

TEST_P(PageScreenshotTest, ChannelPopup) {
  show_page(Screen::UpToDatePage);
  // The current row, 1, differs from the hovered row, 2, so one picture shows both looks.
  state().set_channel_index(1);
  click_item("channel_touch");
  hover(window(), centre_of(item("ChannelPopupRow_2")));
  shot("channel_popup");
}

}  // namespace
}  // namespace kelvaro::test
