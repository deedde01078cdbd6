#include "app/ui/run_gui.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <variant>

#include <QApplication>
#include <QQuickWindow>
#include <QTimer>

#include "app/fatal.h"
#include "app/gui_state.h"
#include "app/language.h"
#include "app/status_event.h"
#include "app/ui/choices.h"
#include "app/ui/controller_view.h"
#include "app/ui/dispatch.h"
#include "app/ui/placement.h"
#include "app/ui/qtext.h"
#include "app/ui/settings_flow.h"
#include "app/ui/ui_post.h"
#include "base/env.h"
#include "base/held_signals.h"
#include "base/log.h"
#include "base/own_version.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/locate.h"
#include "engine/self_update.h"
#include "window/display_check.h"
#include "window/ui_actions.h"
#include "window/ui_state.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> worker_started{false};

// Linux allows 15 bytes for a thread's name.
constexpr const char* worker_thread_name = "updater-ui-work";

Status start_worker(GuiState state, JobChannel::Receiver jobs, WindowWeak window) {
  worker_started = true;
  try {
    std::thread([state = std::move(state), jobs = std::move(jobs), window]() mutable {
      pthread_setname_np(pthread_self(), worker_thread_name);
      ui_worker_loop(state, jobs, window);
    }).detach();
  } catch (const std::system_error& e) {
    return fail("spawn ui worker: " + os_error_text(e.code().value()));
  }
  return {};
}

// The folder the data box removes (config_dir), as the page names it: "~/…" below HOME.
std::string data_folder_text() {
  auto folder = config_dir();
  if (!folder) return {};
  const auto home = read_env_var("HOME");
  if (home && !home->empty() && path_starts_with(*folder, *home)) {
    const fs::path below =
        folder->lexically_normal().lexically_relative(fs::path(*home).lexically_normal());
    if (!below.empty() && below != ".") return utf8_lossy((fs::path("~") / below).string());
  }
  return utf8_lossy(folder->string());
}

void quit_event_loop() {
  QCoreApplication::exit(0);
}

// Which flow's event loop runs, for the exit hook below: none, a window flow or the splash
// check's window.
enum class LoopFlow : int { None, Window, Splash };
std::atomic<LoopFlow> running_loop{LoopFlow::None};

// Qt's X11 platform ends the process with exit(1) from inside the event loop when its
// connection to the X server breaks (the server went away), with the worker perhaps still in
// a job. The exit runs this hook first, which turns it into the event loop's failure, ended
// the way any failed flow ends. Every other end of the process either comes after the loop or
// goes through end_process, which runs no exit hooks.
void on_exit_inside_event_loop() {
  const LoopFlow flow = running_loop.exchange(LoopFlow::None);
  if (flow == LoopFlow::None) return;
  const std::string text =
      "run event loop: " + broken_display_connection().value_or("the toolkit ended the process");
  if (flow == LoopFlow::Splash) {
    report_splash_failure(text);
  } else {
    report_fatal(text);
  }
  end_process(static_cast<int>(ExitCode::Error));
}

// The window on screen until its event loop ends; then hidden, and no call reaches it any more.
Status run_window_loop(UpdaterWindow& window, const std::function<void()>& shown, LoopFlow flow) {
  if (auto visible = window.show(); !visible)
    return fail("show updater window: " + visible.error());
  place_window_with_retry(window);
  if (shown) shown();
  static const bool hooked = std::atexit(on_exit_inside_event_loop) == 0;
  if (!hooked) log_warn("cannot watch the event loop for the display's loss");
  running_loop = flow;
  const int code = QApplication::exec();
  running_loop = LoopFlow::None;
  if (auto row = unsaved_language_choice(window)) save_language_at_close(*row);
  (void)window.hide();
  UiPoster::close();
  if (code != 0) return fail(fmt::format("run event loop: exit code {}", code));
  return {};
}

// How a window flow begins: the removal page, a job for the worker, or the update page of an
// offer already made; and which flow it is.
struct FlowStart {
  bool removal_mode = false;
  std::optional<Job> start_job;
  std::optional<UpdateView> first_page;
  LoopFlow flow = LoopFlow::Window;
};

// The window made, wired and shown with the worker behind it, until the event loop ends. The
// splash check's window says when it is on screen.
Result<ExitCode> run_window_flow(GuiState state, FlowStart start) {
  auto window = UpdaterWindow::create();
  if (!window) return fail("create updater window: " + window.error());
  UiPoster::open();
  UpdaterWindow& w = **window;
  init_window_state(w, state, start.removal_mode);
  set_ui_language(w, language_is_russian.load());
  if (start.first_page) show_update_info(w.ui_state(), *start.first_page);
  auto [sender, receiver] = JobChannel::create();
  wire_ui_callbacks(w, sender, state.cancel);
  if (Status started = start_worker(std::move(state), std::move(receiver), w.make_weak());
      !started) {
    return fail(started.error());
  }
  if (start.start_job) {
    mark_job_sent(w, *start.start_job);
    sender.send(std::move(*start.start_job));
  }
  std::function<void()> shown;
  if (start.flow == LoopFlow::Splash) {
    shown = [] { emit_status_event({StatusEvent::WindowShown{}}); };
  }
  if (Status ran = run_window_loop(w, shown, start.flow); !ran) return fail(ran.error());
  return ExitCode::Done;
}

}  // namespace

void init_window_state(UpdaterWindow& window, const GuiState& state, bool removal_mode) {
  UiState& s = window.ui_state();
  s.set_own_version_text(qtext(kOwnVersion));
  s.set_language_index(language_row(language_is_russian.load()));
  QStringList channels;
  int channel_index = 0;
  for (std::size_t i = 0; i < std::size(channel_names); ++i) {
    const std::string_view name = channel_names[i];
    channels.push_back(qtext(name));
    if (name == state.channel) channel_index = static_cast<int>(i);
  }
  s.set_channels(channels);
  s.set_channel_index(channel_index);
  s.set_install_path(qtext(utf8_lossy(state.install_target.string())));
  s.set_data_dir_text(qtext(data_folder_text()));
  s.set_started_standalone(!state.parent_pid.has_value());
  // The removal page names the installation it removes; without one, the start job shows
  // that none was found.
  if (removal_mode && state.install_dir_found) {
    s.set_install_path(qtext(utf8_lossy(state.removal_dir().string())));
    s.set_screen(Screen::UninstallPage);
  }
}

void set_ui_language(UpdaterWindow& window, Language language) {
  const std::string_view code = language_code(language);
  if (auto selected = window.select_language(code); !selected) {
    log_warn("select window translation {}: {}", code, selected.error());
  }
}

void wire_ui_callbacks(UpdaterWindow& window, const JobChannel::Sender& sender,
                       const CancelFlag& cancel) {
  UiActions& actions = window.ui_actions();
  // A job that starts work makes the window busy as it is sent, so that a second click on
  // any button that follows busy finds it idle.
  const auto send = [sender, weak = window.make_weak()](Job job) {
    if (UpdaterWindow* w = weak.upgrade()) mark_job_sent(*w, job);
    sender.send(std::move(job));
  };
  const auto sends = [&](auto signal, auto job) {
    actions.set_handler(signal, [send, job] { send(Job{job}); });
  };
  sends(&UiActions::check_again, Job::CheckAgain{});
  sends(&UiActions::verify_integrity, Job::VerifyIntegrity{});
  sends(&UiActions::accept_update, Job::AcceptUpdate{});
  sends(&UiActions::skip_update, Job::Skip{});
  sends(&UiActions::skip_anyway, Job::Skip{});
  sends(&UiActions::launch_app, Job::LaunchApp{});
  sends(&UiActions::retry, Job::Retry{});
  sends(&UiActions::choose_folder, Job::ChooseFolder{});
  sends(&UiActions::confirm_change_folder, Job::ConfirmChangeFolder{});
  sends(&UiActions::start_uninstall, Job::StartUninstall{});
  sends(&UiActions::open_install_folder, Job::OpenInstallFolder{});
  actions.set_handler(&UiActions::install, [send](bool start_menu, bool desktop) {
    send({Job::Install{start_menu, desktop}});
  });
  actions.set_handler(&UiActions::uninstall,
                      [send](bool delete_all_data) { send({Job::Uninstall{delete_all_data}}); });
  actions.set_handler(&UiActions::choose_channel,
                      [send](int row) { send({Job::ChooseChannel{row}}); });
  // The window's own texts and the phase and figures lines switch before the worker sees the
  // job, which re-sends the other texts it made itself (perhaps only after the running job).
  actions.set_handler(&UiActions::set_language, [send, w = &window](int row) {
    language_is_russian = language_at_row(row);
    set_ui_language(*w, language_at_row(row));
    reform_controller_texts(*w);
    note_language_choice(*w, row);
    send({Job::SetLanguage{row}});
  });
  actions.set_handler(&UiActions::open_url,
                      [send](const QString& url) { send({Job::OpenUrl{url.toStdString()}}); });
  actions.set_handler(&UiActions::cancel_job, [cancel] { cancel->store(true); });
  actions.set_handler(&UiActions::close_window, quit_event_loop);

  window.set_handler(&UpdaterWindow::title_bar_close, quit_event_loop);
  window.set_handler(&UpdaterWindow::title_bar_minimize, [weak = window.make_weak()] {
    if (UpdaterWindow* w = weak.upgrade()) w->window().showMinimized();
  });
  window.set_handler(&UpdaterWindow::title_bar_drag, [weak = window.make_weak()] {
    UpdaterWindow* w = weak.upgrade();
    if (w == nullptr) return;
    (void)w->window().startSystemMove();
    QTimer::singleShot(0, &w->window(), [weak] {
      if (UpdaterWindow* again = weak.upgrade()) ui_after_window_drag(*again);
    });
  });
}

void ui_worker_loop(GuiState& state, JobChannel::Receiver& jobs, const WindowWeak& window) {
  // For each kind of job: how many jobs had been sent when the last one of that kind ended.
  std::array<std::uint64_t, std::variant_size_v<decltype(Job::value)>> sent_before_end{};
  while (auto job = jobs.receive()) {
    const std::size_t kind = job->value.index();
    const bool marks_busy = job_marks_busy(*job);
    // A job that starts work and was sent while one of its kind ran repeats that one (a
    // double click): it is dropped rather than run a second time.
    if (marks_busy && jobs.last_number() <= sent_before_end[kind]) {
      log_info("job {} sent while the same job ran; dropped", kind);
    } else {
      handle_job(std::move(*job), state, window);
      sent_before_end[kind] = jobs.sent_count();
    }
    if (marks_busy) post_to_window(window, [](UpdaterWindow& w) { mark_job_ended(w); });
  }
}

Result<ExitCode> run_gui(GuiState state, bool removal_mode, std::optional<Job> start_job) {
  if (removal_mode && !state.install_dir_found && !start_job)
    start_job = Job{Job::StartUninstall{}};
  return run_window_flow(std::move(state), {.removal_mode = removal_mode,
                                            .start_job = std::move(start_job),
                                            .first_page = std::nullopt,
                                            .flow = LoopFlow::Window});
}

Result<ExitCode> run_splash_window(GuiState state, const UpdateView& view) {
  return run_window_flow(std::move(state), {.removal_mode = false,
                                            .start_job = std::nullopt,
                                            .first_page = view,
                                            .flow = LoopFlow::Splash});
}

bool ui_worker_started() {
  return worker_started.load();
}

void end_process(int code) {
  UiPoster::close();
  // A close during the apply's moves or the finalisation waits for that step to end.
  end_process_between_steps(code);
}

}  // namespace kelvaro
