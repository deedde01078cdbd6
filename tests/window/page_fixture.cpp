/*
 * Supplies the page tests with data and with a record of what the window calls. Sample notes go
 * through note_entry(), which converts their Markdown, and note_rows(), which puts the entries
 * into a model for UiState. ActionLog attaches a spy to each signal UiActions declares and turns
 * the recorded emissions into text that tests compare. PageTest fills the state during set-up, so
 * a test need only change the values it is about before calling show_page().
 */
#include "tests/window/page_fixture.h"

#include <utility>

#include <QCoreApplication>
#include <QTest>

#include "window/styled_text.h"

namespace kelvaro::test {

ReleaseNoteEntry note_entry(const NoteCase& note) {
  ReleaseNoteEntry entry;
  entry.version = QString::fromStdString(note.version);
  entry.date = QString::fromStdString(note.date);
  entry.summary = QString::fromStdString(note.summary);
  // Notes of nothing but white space count as none, and the body then keeps its default.
  entry.has_body = !QString::fromStdString(note.notes).trimmed().isEmpty();
  if (entry.has_body) {
    if (auto styled = styled_text_from_markdown(note.notes)) {
      entry.body = *styled;
    } else {
      // When the Markdown cannot be converted, the row keeps the raw text instead of losing its
      // notes.
      entry.body = StyledText{QString::fromStdString(note.notes), false};
    }
  }
  return entry;
}

ReleaseNoteModel* note_rows(const std::vector<NoteCase>& notes) {
  std::vector<ReleaseNoteEntry> entries;
  for (const NoteCase& note : notes) entries.push_back(note_entry(note));
  return new ReleaseNoteModel(std::move(entries));
}

std::vector<NoteCase> sample_notes(int count) {
  // The entries cover notes with and without a summary or a body; 1.3.3 has neither.
  static const std::vector<NoteCase> history = {
      {"1.5.0", "2026-03-02", "Faster start-up and a new media viewer.",
       "**New:** the media viewer opens photos *and* videos.\n\n- Start-up is 30% faster\n- "
       "Fixed a crash when a chat was [pinned](https://kelvaro.app/notes/150)"},
      {"1.4.2", "2026-02-11", "Bug fixes.",
       "- Notifications no longer repeat\n- `--safe-mode` works again"},
      {"1.4.1", "2026-01-28", "", "Security update of the message parser."},
      {"1.4.0", "2026-01-10", "Calls in the sidebar.", ""},
      {"1.3.3", "2025-12-19", "", ""},
      {"1.3.2", "2025-12-01", "Spell checker fixes.", "Fixed ~~wrong~~ suggestions in Russian."},
      {"1.3.1", "2025-11-14", "Stability.", "Fewer crashes on Wayland."},
      {"1.3.0", "2025-10-30", "Folders for chats.", "Chats can be grouped into folders."},
  };
  std::vector<NoteCase> out;
  // Wraps round after the eight entries, so a count of 10 ends with 1.5.0 and 1.4.2 again.
  // Versions are then no longer unique.
  for (int i = 0; i < count; ++i)
    out.push_back(history[static_cast<std::size_t>(i) % history.size()]);
  return out;
}

ActionLog::ActionLog(UiActions& actions) {
  const QMetaObject& meta = *actions.metaObject();
  // Starting at methodOffset() leaves out signals inherited from QObject, such as destroyed().
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod signal = meta.method(i);
    if (signal.methodType() != QMetaMethod::Signal) continue;
    // QSignalSpy cannot be copied or moved, so the vector holds pointers and can still grow.
    spies_.emplace_back(signal.name().toStdString(),
                        std::make_unique<QSignalSpy>(&actions, signal));
  }
}

// Calls of different signals come out in the order of the spies, not in the order they happened;
// only calls of one signal keep theirs. Arguments go through QVariant::toString(), so a bool reads
// "true" or "false".
std::vector<std::string> ActionLog::take() {
  std::vector<std::string> out;
  for (auto& [name, spy] : spies_) {
    for (const QList<QVariant>& arguments : *spy) {
      std::string call = name + "(";
      for (int i = 0; i < arguments.size(); ++i) {
        if (i) call += ',';
        call += arguments[i].toString().toStdString();
      }
      out.push_back(call + ")");
    }
    spy->clear();
  }
  return out;
}

void PageTest::SetUp() {
  WindowTest::SetUp();
  write_sample_state();
}

void PageTest::write_sample_state() {
  UiState& s = state();
  s.set_own_version_text("0.2.0");
  s.set_data_dir_text("~/.config/Kelvaro");
  // The list is written before the index, so that index 0 refers to an entry of this list.
  s.set_channels({"stable", "beta", "nightly", "test"});
  s.set_channel_index(0);
  s.set_install_path("/home/user/.local/share/Kelvaro");
  s.set_installed_version("1.4.2");
  s.set_installed_build(317);
  s.set_latest_version("1.5.0");
  s.set_latest_build(342);
  s.set_download_size_text("48.3 MB");
  s.set_done_version("1.5.0");
  s.set_error_message("The download failed. Check your internet connection.");
  s.set_phase_text("Downloading…");
  s.set_progress_text("12 / 48 MB  ·  3.4 MB/s");
  // Agrees with the 12 of 48 MB in the text above.
  s.set_progress(0.25f);
}

QQuickItem& PageTest::show_page(Screen screen) {
  state().set_screen(screen);
  wait_until_still();
  // The enum value is used as the index, so page_names must keep the order of Screen.
  return item(page_names[std::to_underlying(screen)]);
}

QString PageTest::tr(const char* english) {
  // The context must match the one in the translation files; otherwise Qt returns the English text
  // unchanged.
  return QCoreApplication::translate("UpdaterWindow", english);
}

}  // namespace kelvaro::test
