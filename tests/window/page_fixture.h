#pragma once

// What the page tests share: a shown window (WindowTest) with the controller's usual values
// written, release-note rows made from Markdown as the controller makes them, and the page
// and part lookups.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QSignalSpy>
#include <QString>

#include "tests/window/window_fixture.h"
#include "window/release_note_model.h"

namespace kelvaro::test {

inline const char* const page_names[] = {"CheckingPage", "UpToDatePage", "UpdateAvailablePage",
                                         "InstallPage",  "ProgressPage", "DonePage",
                                         "ErrorPage",    "UninstallPage"};

// One history entry as the controller would turn it into a row.
struct NoteCase {
  std::string version;
  std::string date;
  std::string summary;
  std::string notes;  // Markdown; empty for none
};

ReleaseNoteEntry note_entry(const NoteCase& note);
// A new model of these rows (UiState takes it over).
ReleaseNoteModel* note_rows(const std::vector<NoteCase>& notes);
// The first count entries of a sample history, newest first.
std::vector<NoteCase> sample_notes(int count);

// Records every UiActions callback the window calls while it lives.
class ActionLog {
 public:
  explicit ActionLog(UiActions& actions);
  // Each call since the last look, as "name(arguments)", grouped by callback.
  std::vector<std::string> take();

 private:
  std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies_;
};

class PageTest : public WindowTest {
 protected:
  void SetUp() override;

  // The controller's usual writes for every page: versions, folder, texts, channels.
  void write_sample_state();
  // Shows a page and waits for its fades and layout passes.
  QQuickItem& show_page(Screen screen);
  // The part of the current page with this objectName; fails the test when it is missing.
  QQuickItem& part(const QString& name) { return item(name); }
  bool exists(const QString& name) { return find_item(*window().contentItem(), name) != nullptr; }
  // The translation of an English window text in the current language.
  static QString tr(const char* english);
};

}  // namespace kelvaro::test
