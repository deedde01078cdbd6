// The state, action and theme blocks: start values, writes, handlers, weak handles.

#include <thread>
#include <utility>

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTimer>

#include "tests/window/window_fixture.h"

namespace kelvaro::test {
namespace {

using StateTest = WindowTest;

// Before the controller writes anything: the checking page, both shortcuts ticked, no
// channels (so no chooser), and the language row of "Русский" whatever the locale chose.
TEST_F(StateTest, StartValues) {
  // Keyed by property name, since the loop below takes the names from the meta-object. A property
  // added to the state without a line here fails the test by name, so this table has to grow with
  // the class.
  const std::map<std::string, QVariant> expected = {
      {"menu_open", false},
      {"own_version_text", ""},
      {"data_dir_text", ""},
      {"busy", false},
      {"started_standalone", false},
      {"can_cancel", false},
      {"channel_index", 0},
      {"channels", QStringList()},
      {"update_required", false},
      {"required_dialog_open", false},
      {"source_tree_dialog_open", false},
      {"source_tree_path", ""},
      {"done_version", ""},
      {"download_size_text", ""},
      {"error_message", ""},
      {"install_path", ""},
      {"installed_build", 0},
      {"installed_version", ""},
      {"language_index", 0},
      {"latest_build", 0},
      {"latest_version", ""},
      {"no_releases", false},
      {"admin_dialog_open", false},
      {"fallback_install_path", ""},
      {"progress_indeterminate", false},
      {"progress", 0.0f},
      {"delete_all_data", false},
      {"screen", QVariant::fromValue(UiState::Screen::CheckingPage)},
      {"desktop_shortcut", true},
      {"start_menu_shortcut", true},
      {"progress_text", ""},
      {"phase_text", ""},
      {"folder_refusal_text", ""},
  };
  const QMetaObject& meta = *state().metaObject();
  int properties = 0;
  // Starting at propertyOffset leaves out inherited properties such as QObject's objectName.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const std::string name = meta.property(i).name();
    ++properties;
    // This property holds a pointer to a model, which no fixed value could equal, so its row count
    // is checked instead.
    if (name == "release_note_rows") {
      EXPECT_EQ(state().release_note_rows()->count(), 0);
      continue;
    }
    ASSERT_TRUE(expected.contains(name)) << name;
    EXPECT_EQ(meta.property(i).read(&state()), expected.at(name)) << name;
  }
  // 33 entries in the table and release_note_rows. The loop alone would not notice a property that
  // disappeared; the count does.
  EXPECT_EQ(properties, 34);
  EXPECT_TRUE(find_item(*window().contentItem(), "CheckingPage") != nullptr);
  EXPECT_FALSE(item("ChannelChooser_place").property("active").toBool());
}

// Gives a value of the same type that differs from the one passed in: false becomes true, 0
// becomes 1, 0.0 becomes 0.25, "" becomes "x", and a screen becomes the next one.
// OnlyChangesNotify can thus write to each property without a table of its own.
QVariant another_value(const QVariant& value, QObject* owner) {
  // Tested before the switch because the id of a registered enum is not a compile-time constant
  // and so cannot be a case label.
  if (value.metaType() == QMetaType::fromType<UiState::Screen>())
    return QVariant::fromValue(screen_at(std::to_underlying(value.value<UiState::Screen>()) + 1));
  switch (value.typeId()) {
    case QMetaType::Bool:
      return !value.toBool();
    case QMetaType::Int:
      return value.toInt() + 1;
    case QMetaType::Float:
      return value.toFloat() + 0.25f;
    case QMetaType::QString:
      return value.toString() + "x";
    case QMetaType::QStringList:
      return value.toStringList() << "stable";
    default:
      // What remains is the row model. A new object differs by identity even though it is as empty
      // as the old one, and the owner passed as its parent frees it.
      return QVariant::fromValue(new ReleaseNoteModel({}, owner));
  }
}

// Writing the stored value emits nothing; another value emits once.
TEST_F(StateTest, OnlyChangesNotify) {
  const QMetaObject& meta = *state().metaObject();
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty property = meta.property(i);
    // The signal comes from the property's own declaration, so a property declared with the wrong
    // notify signal fails as well.
    QSignalSpy spy(&state(), property.notifySignal());
    const QVariant now = property.read(&state());
    ASSERT_TRUE(property.write(&state(), now));
    EXPECT_EQ(spy.count(), 0) << property.name();
    // The same spy is kept for both writes: the count of 1 afterwards covers the silent first
    // write and the single signal of the second.
    ASSERT_TRUE(property.write(&state(), another_value(now, &state())));
    EXPECT_EQ(spy.count(), 1) << property.name();
  }
}

TEST_F(StateTest, RowModelsCompareByIdentity) {
  std::vector<ReleaseNoteEntry> rows = {{"2026-01-02", {"<p>b</p>", true}, "s", "1.2.0", true}};
  auto* first = new ReleaseNoteModel(rows);
  QSignalSpy spy(&state(), &UiState::release_note_rows_changed);
  state().set_release_note_rows(first);
  state().set_release_note_rows(first);
  // Brings the count to 2: one signal for the first model, none for setting it again, one for this
  // object although its rows are equal. Comparison is by pointer, not by content.
  state().set_release_note_rows(new ReleaseNoteModel(rows));  // equal rows, new object
  EXPECT_EQ(spy.count(), 2);
  // The state becomes the parent of the model it is given, so the caller of the setter must not
  // delete it.
  EXPECT_EQ(state().release_note_rows()->parent(), &state());
  state().set_release_note_rows(nullptr);  // stands for the empty list
  // The getter gives an empty model after null was set, so readers can ask for count() without a
  // check.
  ASSERT_NE(state().release_note_rows(), nullptr);
  EXPECT_EQ(state().release_note_rows()->count(), 0);
}

TEST(ReleaseNoteModel, RolesCarryTheEntry) {
  ReleaseNoteModel model({{"2026-01-02", {"<b>x</b>", true}, "sum", "1.2.0", true},
                          {"2025-12-01", {"plain *x*", false}, "", "1.1.0", true}});
  const auto roles = model.roleNames();
  // roleNames maps numbers to names, and key() searches it backwards. The test thus uses the
  // names, as QML delegates do, and does not depend on the numbers.
  const auto role = [&](const char* name) { return roles.key(name); };
  EXPECT_EQ(model.count(), 2);
  const QModelIndex first = model.index(0);
  EXPECT_EQ(model.data(first, role("date")), "2026-01-02");
  EXPECT_EQ(model.data(first, role("body")), "<b>x</b>");
  // The flag beside the body text chooses the format: true gives RichText, false PlainText. In the
  // second entry the stars of "plain *x*" are therefore meant to be seen as they are.
  EXPECT_EQ(model.data(first, role("body_format")), int(Qt::RichText));
  EXPECT_EQ(model.data(first, role("summary")), "sum");
  EXPECT_EQ(model.data(first, role("version")), "1.2.0");
  EXPECT_EQ(model.data(first, role("has_body")), true);
  EXPECT_EQ(model.data(model.index(1), role("body_format")), int(Qt::PlainText));
  // Row 2 is one past the two entries. The model answers with an invalid QVariant and does not
  // read beyond its list.
  EXPECT_FALSE(model.data(model.index(2), role("date")).isValid());
}

TEST_F(StateTest, ActionsRunTheirOneHandler) {
  emit actions().retry();  // no handler: nothing happens
  int first = 0;
  int second = 0;
  actions().set_handler(&UiActions::retry, [&] { ++first; });
  actions().set_handler(&UiActions::retry, [&] { ++second; });
  std::vector<std::pair<bool, bool>> installs;
  actions().set_handler(&UiActions::install,
                        [&](bool menu, bool desktop) { installs.emplace_back(menu, desktop); });
  emit actions().retry();
  // Two different values, so that a swap of the menu and desktop arguments on the way to the
  // handler would show.
  emit actions().install(false, true);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(installs, (std::vector<std::pair<bool, bool>>{{false, true}}));
}

// Showing twice shows once; hiding keeps the event loop (the controller hides and shows the
// window again within one job).
TEST_F(StateTest, ShowAndHide) {
  ASSERT_TRUE(updater->show());
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(updater->hide());
  EXPECT_FALSE(window().isVisible());
  // Set by the inner timer alone. It stays false if hiding ends the event loop, since exec would
  // then return before that timer fires.
  bool still_running = false;
  QTimer::singleShot(0, [&] {
    // The window is already hidden, so this also covers a second hide, this time from inside the
    // running loop. The timer started next can fire only if the loop goes on.
    ASSERT_TRUE(updater->hide());
    QTimer::singleShot(0, [&] {
      still_running = true;
      QCoreApplication::exit(0);
    });
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(still_running);
  ASSERT_TRUE(updater->show());
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(window().icon().isNull());
  EXPECT_EQ(QImage(app_icon_resource).size(), QSize(128, 128));
}

TEST_F(StateTest, EveryWindowHasItsOwnBlocks) {
  // A second window beside the fixture's one. Changing its screen must leave the first on its
  // start page, which shared or static state would not.
  auto other = UpdaterWindow::create();
  ASSERT_TRUE(other) << other.error();
  (*other)->ui_state().set_screen(Screen::InstallPage);
  EXPECT_EQ(state().screen(), Screen::CheckingPage);
  EXPECT_NE(&(*other)->ui_state(), &state());
}

TEST_F(StateTest, WeakHandleUpgradesOnlyOnTheUiThread) {
  const WindowWeak weak = updater->make_weak();
  EXPECT_EQ(weak.upgrade(), updater.get());
  // Starts as a valid pointer, so that a null afterwards can only have come from upgrade on the
  // other thread.
  UpdaterWindow* seen_elsewhere = updater.get();
  // The temporary thread is joined at once, which makes it correct to read the captured variable
  // on the next line.
  std::thread([&] { seen_elsewhere = weak.upgrade(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(WindowWeak().upgrade(), nullptr);
  // Destroying the window must turn the handle null. It was made before that, so a handle holding
  // a bare pointer would now return a dangling address.
  updater.reset();
  EXPECT_EQ(weak.upgrade(), nullptr);
}

}  // namespace
}  // namespace kelvaro::test
