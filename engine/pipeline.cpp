#include "engine/pipeline.h"

#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/log.h"
#include "engine/assemble.h"
#include "engine/installed_record.h"
#include "engine/plan.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace fs = std::filesystem;

void notify_phase(const std::optional<PhaseSink>& sink, Phase phase) {
  if (sink && *sink) (*sink)(phase);
}

Status wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  log_info("waiting up to {}s for pid {} to exit",
           std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), pid);
  const fs::path probe = fmt::format("/proc/{}", pid);
  const auto deadline = clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    if (!fs::exists(probe, ec)) return {};
    const auto now = clock::now();
    if (now >= deadline) {
      return fail(fmt::format("process {} did not exit within {}s (app still running)", pid,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    std::this_thread::sleep_for(
        std::min<clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
}

Status run_update(const Manifest& manifest, const fs::path& install_dir,
                  const std::optional<Manifest>& installed, const HttpClient& client,
                  const DownloadOptions& download, const UpdateOptions& options) {
  if (options.wait_pid) {
    if (auto waited = wait_for_exit(*options.wait_pid); !waited) return forward_error(waited);
  }
  remove_file_quiet(staged_updater_path(install_dir));
  notify_phase(options.phase_sink, Phase::Preparing);
  auto store = chunk_store_dir(install_dir);
  if (!store) return forward_error(store);
  auto plan = plan_update(manifest.files, install_dir, installed ? &*installed : nullptr, &*store);
  if (!plan) return forward_error(plan);
  log_info(plan_summary(*plan));

  notify_phase(options.phase_sink, Phase::Downloading);
  if (auto fetched = download_chunks(client, *store, plan->to_download, download); !fetched) {
    return forward_error(fetched);
  }
  notify_phase(options.phase_sink, Phase::Assembling);
  if (auto built = assemble_all(plan->changed, staging_tree_dir(install_dir), plan->local_index,
                                *store, client);
      !built) {
    return forward_error(built);
  }
  notify_phase(options.phase_sink, Phase::Applying);
  const FileOps& ops = options.file_ops ? *options.file_ops : system_file_ops();
  if (auto applied = apply_ops(plan->changed, plan->removed, install_dir, ops); !applied) {
    return forward_error(applied);
  }
  notify_phase(options.phase_sink, Phase::Finishing);
  return finalize_install(manifest, install_dir, store->root);
}

Status finalize_install(const Manifest& manifest, const fs::path& install_dir,
                        const fs::path& chunk_root) {
  if (auto written = write_installed(install_dir, manifest); !written) {
    return forward_error(written);
  }
  remove_dir_quiet(backup_dir(install_dir));
  remove_dir_quiet(staging_tree_dir(install_dir));
  remove_file_quiet(staged_updater_path(install_dir));
  const ChunkStore store{chunk_root};
  std::unordered_set<std::string_view> seen;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      if (!seen.insert(chunk.hash).second) continue;
      const fs::path path = chunk_path(store, chunk.hash);
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  log_info("apply complete: build {}", manifest.build);
  return {};
}

}  // namespace kelvaro
