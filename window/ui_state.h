/*
 * Holds the values the window shows and tells QML when one of them changes. A setter passes its
 * field, the new value and the matching signal to write(), which stores and emits only on a real
 * change; QML bindings then read the value again through the getter. The row model is the
 * exception, since the state owns it and replacing it also means disposing of the old one. The
 * fields are independent of each other: no setter adjusts a second field, so a caller moving the
 * window to a new situation has to write each value that belongs to it.
 */
#pragma once

// The state properties the controller writes and the pages read.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include "window/release_note_model.h"

class QQmlEngine;
class QJSEngine;

namespace kelvaro {

class SharedGlobals;

// The window's state: the controller writes it (through these setters, on the UI thread), the
// pages, popups and the root read it, and the window itself writes the menu and dialog flags,
// language_index, channel_index and the checkbox choices. Writing an equal value changes
// nothing and emits nothing (floats compare exactly, the row model by identity).
class UiState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // clang-format off
  Q_PROPERTY(bool menu_open READ menu_open WRITE set_menu_open NOTIFY menu_open_changed)
  Q_PROPERTY(QString own_version_text READ own_version_text WRITE set_own_version_text NOTIFY own_version_text_changed)
  Q_PROPERTY(QString data_dir_text READ data_dir_text WRITE set_data_dir_text NOTIFY data_dir_text_changed)
  Q_PROPERTY(bool busy READ busy WRITE set_busy NOTIFY busy_changed)
  Q_PROPERTY(bool started_standalone READ started_standalone WRITE set_started_standalone NOTIFY started_standalone_changed)
  Q_PROPERTY(bool can_cancel READ can_cancel WRITE set_can_cancel NOTIFY can_cancel_changed)
  Q_PROPERTY(int channel_index READ channel_index WRITE set_channel_index NOTIFY channel_index_changed)
  Q_PROPERTY(QStringList channels READ channels WRITE set_channels NOTIFY channels_changed)
  Q_PROPERTY(bool update_required READ update_required WRITE set_update_required NOTIFY update_required_changed)
  Q_PROPERTY(bool required_dialog_open READ required_dialog_open WRITE set_required_dialog_open NOTIFY required_dialog_open_changed)
  Q_PROPERTY(bool source_tree_dialog_open READ source_tree_dialog_open WRITE set_source_tree_dialog_open NOTIFY source_tree_dialog_open_changed)
  Q_PROPERTY(QString source_tree_path READ source_tree_path WRITE set_source_tree_path NOTIFY source_tree_path_changed)
  Q_PROPERTY(QString done_version READ done_version WRITE set_done_version NOTIFY done_version_changed)
  Q_PROPERTY(QString download_size_text READ download_size_text WRITE set_download_size_text NOTIFY download_size_text_changed)
  Q_PROPERTY(QString error_message READ error_message WRITE set_error_message NOTIFY error_message_changed)
  Q_PROPERTY(kelvaro::ReleaseNoteModel* release_note_rows READ release_note_rows WRITE set_release_note_rows NOTIFY release_note_rows_changed)
  Q_PROPERTY(QString install_path READ install_path WRITE set_install_path NOTIFY install_path_changed)
  Q_PROPERTY(int installed_build READ installed_build WRITE set_installed_build NOTIFY installed_build_changed)
  Q_PROPERTY(QString installed_version READ installed_version WRITE set_installed_version NOTIFY installed_version_changed)
  Q_PROPERTY(int language_index READ language_index WRITE set_language_index NOTIFY language_index_changed)
  Q_PROPERTY(int latest_build READ latest_build WRITE set_latest_build NOTIFY latest_build_changed)
  Q_PROPERTY(QString latest_version READ latest_version WRITE set_latest_version NOTIFY latest_version_changed)
  Q_PROPERTY(bool no_releases READ no_releases WRITE set_no_releases NOTIFY no_releases_changed)
  Q_PROPERTY(bool admin_dialog_open READ admin_dialog_open WRITE set_admin_dialog_open NOTIFY admin_dialog_open_changed)
  Q_PROPERTY(QString fallback_install_path READ fallback_install_path WRITE set_fallback_install_path NOTIFY fallback_install_path_changed)
  Q_PROPERTY(bool progress_indeterminate READ progress_indeterminate WRITE set_progress_indeterminate NOTIFY progress_indeterminate_changed)
  Q_PROPERTY(float progress READ progress WRITE set_progress NOTIFY progress_changed)
  Q_PROPERTY(bool delete_all_data READ delete_all_data WRITE set_delete_all_data NOTIFY delete_all_data_changed)
  Q_PROPERTY(Screen screen READ screen WRITE set_screen NOTIFY screen_changed)
  Q_PROPERTY(bool desktop_shortcut READ desktop_shortcut WRITE set_desktop_shortcut NOTIFY desktop_shortcut_changed)
  Q_PROPERTY(bool start_menu_shortcut READ start_menu_shortcut WRITE set_start_menu_shortcut NOTIFY start_menu_shortcut_changed)
  Q_PROPERTY(QString progress_text READ progress_text WRITE set_progress_text NOTIFY progress_text_changed)
  Q_PROPERTY(QString phase_text READ phase_text WRITE set_phase_text NOTIFY phase_text_changed)
  Q_PROPERTY(QString folder_refusal_text READ folder_refusal_text WRITE set_folder_refusal_text NOTIFY folder_refusal_text_changed)
  // clang-format on

 public:
  // The screens of the window, one page each; QML names them UiState.CheckingPage and so on.
  enum class Screen : int {
    // The state starts on this screen, before anything has been written.
    CheckingPage = 0,
    UpToDatePage = 1,
    UpdateAvailablePage = 2,
    InstallPage = 3,
    // This screen, DonePage and UninstallPage are the ones without a channel chooser.
    ProgressPage = 4,
    DonePage = 5,
    ErrorPage = 6,
    UninstallPage = 7,
  };
  // Registers the names with Qt's meta-object system, which lets QML read the screen property and
  // compare it with a named value.
  Q_ENUM(Screen)

  // The screens that show the channel chooser (when there are channels to choose from).
  static constexpr bool offers_channel_choice(Screen screen) {
    // A screen added to the enum falls to the default and shows no chooser until it is listed
    // here. InstallPage (3) gives true, ProgressPage (4) gives false.
    switch (screen) {
      case Screen::CheckingPage:
      case Screen::UpToDatePage:
      case Screen::UpdateAvailablePage:
      case Screen::InstallPage:
      case Screen::ErrorPage:
        return true;
      default:
        return false;
    }
  }
  // The same for QML, which passes the screen as a number.
  Q_INVOKABLE bool channel_choice_on(int screen) const {
    // Screen has int as its fixed underlying type, so casting a number that names no screen is
    // well defined; 42, for example, reaches the default case and gives false.
    return offers_channel_choice(static_cast<Screen>(screen));
  }

  // The state of the engine's window (QML singleton factory).
  static UiState* create(QQmlEngine* qml_engine, QJSEngine* js_engine);

  // The getters only read a field. A binding that uses one is evaluated again when the NOTIFY
  // signal of its property fires, so a field changed without its signal would leave the page
  // showing the old value.
  bool menu_open() const { return menu_open_; }
  QString own_version_text() const { return own_version_text_; }
  QString data_dir_text() const { return data_dir_text_; }
  bool busy() const { return busy_; }
  bool started_standalone() const { return started_standalone_; }
  bool can_cancel() const { return can_cancel_; }
  int channel_index() const { return channel_index_; }
  QStringList channels() const { return channels_; }
  bool update_required() const { return update_required_; }
  bool required_dialog_open() const { return required_dialog_open_; }
  bool source_tree_dialog_open() const { return source_tree_dialog_open_; }
  QString source_tree_path() const { return source_tree_path_; }
  QString folder_refusal_text() const { return folder_refusal_text_; }
  QString done_version() const { return done_version_; }
  QString download_size_text() const { return download_size_text_; }
  QString error_message() const { return error_message_; }
  // The model belongs to this state, so callers must not delete it. Replacing the rows schedules
  // the old model for deletion, and a pointer kept from before release_note_rows_changed soon
  // dangles; read it again after that signal.
  ReleaseNoteModel* release_note_rows() const { return release_note_rows_; }
  QString install_path() const { return install_path_; }
  int installed_build() const { return installed_build_; }
  QString installed_version() const { return installed_version_; }
  int language_index() const { return language_index_; }
  int latest_build() const { return latest_build_; }
  QString latest_version() const { return latest_version_; }
  bool no_releases() const { return no_releases_; }
  bool admin_dialog_open() const { return admin_dialog_open_; }
  QString fallback_install_path() const { return fallback_install_path_; }
  bool progress_indeterminate() const { return progress_indeterminate_; }
  float progress() const { return progress_; }
  bool delete_all_data() const { return delete_all_data_; }
  Screen screen() const { return screen_; }
  bool desktop_shortcut() const { return desktop_shortcut_; }
  bool start_menu_shortcut() const { return start_menu_shortcut_; }
  QString progress_text() const { return progress_text_; }
  QString phase_text() const { return phase_text_; }

  // This setter and the others defined here differ only in the field and signal they hand to
  // write(). The two must belong to the same property: with another property's signal the value
  // would be stored, but its own bindings would not hear of it.
  void set_menu_open(bool value) { write(menu_open_, value, &UiState::menu_open_changed); }
  void set_own_version_text(const QString& value) {
    write(own_version_text_, value, &UiState::own_version_text_changed);
  }
  void set_data_dir_text(const QString& value) {
    write(data_dir_text_, value, &UiState::data_dir_text_changed);
  }
  // Changes this flag alone; can_cancel, the progress values and the screen keep what they had.
  void set_busy(bool value) { write(busy_, value, &UiState::busy_changed); }
  void set_started_standalone(bool value) {
    write(started_standalone_, value, &UiState::started_standalone_changed);
  }
  void set_can_cancel(bool value) { write(can_cancel_, value, &UiState::can_cancel_changed); }
  // The row is stored without being compared with channels_, and set_channels leaves the index
  // alone. Whoever replaces the list by a shorter one must also write an index that fits it.
  void set_channel_index(int value) {
    write(channel_index_, value, &UiState::channel_index_changed);
  }
  // Lists compare element by element, so a newly built list with the same names in the same order
  // emits nothing, while a changed order counts as a change.
  void set_channels(const QStringList& value) {
    write(channels_, value, &UiState::channels_changed);
  }
  void set_update_required(bool value) {
    write(update_required_, value, &UiState::update_required_changed);
  }
  void set_required_dialog_open(bool value) {
    write(required_dialog_open_, value, &UiState::required_dialog_open_changed);
  }
  void set_source_tree_dialog_open(bool value) {
    write(source_tree_dialog_open_, value, &UiState::source_tree_dialog_open_changed);
  }
  void set_source_tree_path(const QString& value) {
    write(source_tree_path_, value, &UiState::source_tree_path_changed);
  }
  void set_folder_refusal_text(const QString& value) {
    write(folder_refusal_text_, value, &UiState::folder_refusal_text_changed);
  }
  void set_done_version(const QString& value) {
    write(done_version_, value, &UiState::done_version_changed);
  }
  void set_download_size_text(const QString& value) {
    write(download_size_text_, value, &UiState::download_size_text_changed);
  }
  void set_error_message(const QString& value) {
    write(error_message_, value, &UiState::error_message_changed);
  }
  // Takes ownership of the model by making it a child of this state, and lets the old one go
  // through deleteLater(). Null installs a new empty model, so pages need no null check. Passing
  // the current model again emits nothing even if its rows were edited; such edits have to be
  // announced by the model itself.
  void set_release_note_rows(ReleaseNoteModel* rows);
  void set_install_path(const QString& value) {
    write(install_path_, value, &UiState::install_path_changed);
  }
  void set_installed_build(int value) {
    write(installed_build_, value, &UiState::installed_build_changed);
  }
  void set_installed_version(const QString& value) {
    write(installed_version_, value, &UiState::installed_version_changed);
  }
  // Stores the chooser's row (0 Russian, 1 English) and nothing more. The language of the texts is
  // held by UiTranslator and has to be changed there as well.
  void set_language_index(int value) {
    write(language_index_, value, &UiState::language_index_changed);
  }
  void set_latest_build(int value) { write(latest_build_, value, &UiState::latest_build_changed); }
  void set_latest_version(const QString& value) {
    write(latest_version_, value, &UiState::latest_version_changed);
  }
  void set_no_releases(bool value) { write(no_releases_, value, &UiState::no_releases_changed); }
  void set_admin_dialog_open(bool value) {
    write(admin_dialog_open_, value, &UiState::admin_dialog_open_changed);
  }
  void set_fallback_install_path(const QString& value) {
    write(fallback_install_path_, value, &UiState::fallback_install_path_changed);
  }
  // Independent of progress: switching this on or off keeps the last fraction written.
  void set_progress_indeterminate(bool value) {
    write(progress_indeterminate_, value, &UiState::progress_indeterminate_changed);
  }
  // The value is neither clamped nor rounded, so even a step from 0.25 to 0.250001 emits. A NaN is
  // unequal to itself and would emit on every write.
  void set_progress(float value) { write(progress_, value, &UiState::progress_changed); }
  void set_delete_all_data(bool value) {
    write(delete_all_data_, value, &UiState::delete_all_data_changed);
  }
  // The menu and dialog flags are left as they are, so a dialog that should not outlive the old
  // screen needs its own flag cleared.
  void set_screen(Screen value) { write(screen_, value, &UiState::screen_changed); }
  void set_desktop_shortcut(bool value) {
    write(desktop_shortcut_, value, &UiState::desktop_shortcut_changed);
  }
  void set_start_menu_shortcut(bool value) {
    write(start_menu_shortcut_, value, &UiState::start_menu_shortcut_changed);
  }
  void set_progress_text(const QString& value) {
    write(progress_text_, value, &UiState::progress_text_changed);
  }
  void set_phase_text(const QString& value) {
    write(phase_text_, value, &UiState::phase_text_changed);
  }

 signals:
  // The signals carry no value; a listener reads the new one through the getter, which already
  // returns it when the signal arrives.
  void menu_open_changed();
  void own_version_text_changed();
  void data_dir_text_changed();
  void busy_changed();
  void started_standalone_changed();
  void can_cancel_changed();
  void channel_index_changed();
  void channels_changed();
  void update_required_changed();
  void required_dialog_open_changed();
  void source_tree_dialog_open_changed();
  void source_tree_path_changed();
  void done_version_changed();
  void download_size_text_changed();
  void error_message_changed();
  void release_note_rows_changed();
  void install_path_changed();
  void installed_build_changed();
  void installed_version_changed();
  void language_index_changed();
  void latest_build_changed();
  void latest_version_changed();
  void no_releases_changed();
  void admin_dialog_open_changed();
  void fallback_install_path_changed();
  void progress_indeterminate_changed();
  void progress_changed();
  void delete_all_data_changed();
  void screen_changed();
  void desktop_shortcut_changed();
  void start_menu_shortcut_changed();
  void progress_text_changed();
  void phase_text_changed();
  void folder_refusal_text_changed();

 private:
  // Lets SharedGlobals reach the private constructor; create() only returns the state that
  // SharedGlobals keeps.
  friend class SharedGlobals;
  // No default constructor: Qt would build its own instance instead of calling create().
  explicit UiState(QObject* parent);

  // The common path of the setters. T is deduced from both the field and the value, so the two
  // must have exactly the same type; an int passed for a float field would not compile.
  template <class T, class Signal>
  void write(T& field, const T& value, Signal changed) {
    // This check also ends feedback loops: when a handler of the signal writes the same value
    // back, the second call returns here instead of emitting again.
    if (field == value) return;
    // Stored before the signal goes out, because directly connected handlers run inside the emit
    // and call the getter at once. Emitting first would show them the old value.
    field = value;
    emit(this->*changed)();
  }

  // The initial values below are what pages see until the controller has written its own; no
  // signal announces them.
  bool menu_open_ = false;
  QString own_version_text_;
  QString data_dir_text_;
  bool busy_ = false;
  bool started_standalone_ = false;
  bool can_cancel_ = false;
  // Row 0 while channels_ is still empty, so the index names an existing channel only once the
  // list has been filled.
  int channel_index_ = 0;
  QStringList channels_;
  bool update_required_ = false;
  bool required_dialog_open_ = false;
  bool source_tree_dialog_open_ = false;
  QString source_tree_path_;
  QString folder_refusal_text_;  // shown in place of the source-tree text when set
  QString done_version_;
  QString download_size_text_;
  QString error_message_;
  // Has no initial value here: the constructor must set it. It has to stay non-null, since
  // set_release_note_rows calls deleteLater() on it without checking.
  ReleaseNoteModel* release_note_rows_;
  QString install_path_;
  int installed_build_ = 0;
  QString installed_version_;
  // Row 0 is Russian, whereas start_language falls back to English, so the index must be written
  // at startup to agree with the language in use.
  int language_index_ = 0;
  int latest_build_ = 0;
  QString latest_version_;
  bool no_releases_ = false;
  bool admin_dialog_open_ = false;
  QString fallback_install_path_;
  bool progress_indeterminate_ = false;
  float progress_ = 0.0f;
  // Starts off, unlike the two shortcut choices below, so deleting data takes an explicit choice.
  bool delete_all_data_ = false;
  Screen screen_ = Screen::CheckingPage;
  bool desktop_shortcut_ = true;
  bool start_menu_shortcut_ = true;
  QString progress_text_;
  QString phase_text_;
};

}  // namespace kelvaro
