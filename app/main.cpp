#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/fatal.h"
#include "app/gui_state.h"
#include "app/handover.h"
#include "app/headless.h"
#include "app/instance_lock.h"
#include "app/jobs.h"
#include "app/log_file.h"
#include "app/splash.h"
#include "app/window_loader.h"
#include "base/args.h"
#include "base/held_signals.h"
#include "base/log.h"
#include "base/own_version.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/replace_exe.h"

namespace kelvaro {
namespace {

constexpr const char* lock_held_text = "another Kelvaro updater instance is already running";

Result<ExitCode> run_resume(const Args& options, std::span<const std::string> args,
                            const std::string& channel) {
  auto state = boot_state(options, args, /*removal_mode=*/false);
  if (!state) return forward_error(state);
  state->channel = channel;
  auto pid = options.get_u32("parent-pid");
  if (!pid) return forward_error(pid);
  state->parent_pid = *pid;
  log_info("resume mode: continuing accepted update in channel {}", channel);
  auto window = load_window_module();
  if (!window) return forward_error(window);
  return (*window)->run_gui(std::move(*state), /*removal_mode=*/false, Job{Job::ResumeAccepted{}});
}

Result<ExitCode> run_window(const Args& options, std::span<const std::string> args) {
  const bool removal = options.has("uninstall");
  auto state = boot_state(options, args, removal);
  if (!state) return forward_error(state);
  if (hand_over_to_installed(*state, args)) return ExitCode::Done;
  auto window = load_window_module();
  if (!window) return forward_error(window);
  return (*window)->run_gui(std::move(*state), removal,
                            removal ? std::nullopt : std::optional(Job{Job::Boot{}}));
}

Result<ExitCode> dispatch(const Args& options, std::span<const std::string> args) {
  std::vector<Mode> modes;
  if (options.has("check")) modes.push_back(Mode::Check);
  if (options.has("apply")) modes.push_back(Mode::Apply);
  if (options.has("verify")) modes.push_back(Mode::Verify);
  if (modes.size() > 1) return fail("only one of --check / --apply / --verify allowed");

  std::optional<InstanceLock> lock;
  const bool needs_lock =
      !(modes.size() == 1 && modes[0] == Mode::Check) && !options.has("elevated");
  if (needs_lock) {
    lock = acquire_instance_lock(args);
    if (!lock) {
      log_warn(lock_held_text);
      std::fputs(fmt::format("error: {}\n", lock_held_text).c_str(), stderr);
      return ExitCode::InstanceLocked;
    }
  }
  if (!modes.empty()) return run_headless(modes[0], options, args);
  if (auto channel = options.get("resume-accepted")) return run_resume(options, args, *channel);
  return run_window(options, args);
}

}  // namespace

Result<ExitCode> real_main(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--version") {
      std::fputs(fmt::format("{}\n", kOwnVersion).c_str(), stdout);
      std::fflush(stdout);
      return ExitCode::Done;
    }
  }
  for (const auto& arg : args) {
    if (!is_valid_utf8(arg)) {
      return fail(fmt::format("argument is not valid UTF-8: {}", utf8_lossy(arg)));
    }
  }
  auto options = Args::parse(args);
  if (!options) return forward_error(options);

  open_log_file();
  // A replacement of the updater cut short (a kill, a power cut) leaves its copy behind.
  remove_left_over_copies();

  if (auto source = options->get("test-self-replace")) {
    if (auto replaced = replace_current_exe(*source, "test-self-replace hook"); !replaced) {
      return forward_error(replaced);
    }
    return ExitCode::Done;
  }
  if (options->has("splash-check")) return run_splash_check(*options, args);
  return dispatch(*options, args);
}

}  // namespace kelvaro

int main(int argc, char** argv) {
  // Blocks from 128 KiB up are mappings of their own, given back whole when freed. glibc would
  // raise that threshold to the largest block freed so far, and from then on the chunk-sized
  // buffers (download bodies, zstd's windows, the assembly's chunks as they grow) come from the
  // threads' heaps, where the freed ones stay resident beside the holes they leave: a fresh
  // installation then held half as much again as it used.
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
  // A closed standard output must not kill the process; writes then fail quietly.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread, so that every thread leaves the exit signals to the one that
  // takes them.
  if (auto watched = kelvaro::watch_exit_signals(); !watched) kelvaro::log_warn(watched.error());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = kelvaro::real_main(args);
  if (!result) kelvaro::report_fatal(result.error());
  const int code = static_cast<int>(result ? *result : kelvaro::ExitCode::Error);
  // The window's worker may still be inside a job: it must not meet static destructors.
  kelvaro::end_process_if_window_worker(code);
  return code;
}
