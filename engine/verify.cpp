#include "engine/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "engine/apply.h"
#include "engine/assemble.h"
#include "engine/local_file.h"
#include "engine/plan.h"
#include "engine/work_area.h"
#include "format/blake3_hash.h"
#include "format/walk_tree.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

Status repair(const Manifest& manifest, const fs::path& install_dir, const HttpClient& client,
              const DownloadOptions& download, const std::optional<PhaseSink>& phase_sink,
              const std::vector<std::string>& extra) {
  auto store = chunk_store_dir(install_dir);
  if (!store) return forward_error(store);
  auto plan = plan_update(manifest.files, install_dir, nullptr, &*store);
  if (!plan) return forward_error(plan);
  log_info(plan_summary(*plan));
  notify_phase(phase_sink, Phase::Downloading);
  if (auto fetched = download_chunks(client, *store, plan->to_download, download); !fetched) {
    return forward_error(fetched);
  }
  notify_phase(phase_sink, Phase::Assembling);
  if (auto built = assemble_all(plan->changed, staging_tree_dir(install_dir), plan->local_index,
                                *store, client);
      !built) {
    return forward_error(built);
  }
  notify_phase(phase_sink, Phase::Applying);
  if (auto applied = apply_ops(plan->changed, extra, install_dir); !applied)
    return forward_error(applied);
  notify_phase(phase_sink, Phase::Finishing);
  return finalize_install(manifest, install_dir, store->root);
}

}  // namespace

Result<ExitCode> verify_install(const Manifest& manifest, const fs::path& install_dir,
                                const HttpClient& client, bool dry_run,
                                const DownloadOptions& download,
                                const std::optional<PhaseSink>& phase_sink) {
  notify_phase(phase_sink, Phase::Preparing);
  std::vector<WalkEntry> entries;
  if (auto walked = walk_tree(install_dir, install_dir, {work_dir_name}, entries); !walked) {
    return forward_error(walked);
  }
  std::sort(entries.begin(), entries.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.rel < b.rel; });
  std::unordered_map<std::string_view, const WalkEntry*> by_path;
  for (const auto& entry : entries) by_path.emplace(entry.rel, &entry);

  std::vector<std::string> missing, corrupt, extra;
  std::unordered_set<std::string_view> listed;
  for (const auto& file : manifest.files) {
    listed.insert(file.path);
    auto it = by_path.find(file.path);
    if (it == by_path.end()) {
      missing.push_back(file.path);
      continue;
    }
    auto hashed = hash_local_file(it->second->full);
    if (!hashed) return forward_error(hashed);
    if (!hashed->matches(file)) corrupt.push_back(file.path);
  }
  for (const auto& entry : entries) {
    if (!listed.contains(entry.rel)) extra.push_back(entry.rel);
  }
  for (const auto& path : missing) log_info("verify: missing {}", path);
  for (const auto& path : corrupt) log_info("verify: corrupt {}", path);
  for (const auto& path : extra) log_info("verify: extra {}", path);

  const std::size_t problems = missing.size() + corrupt.size() + extra.size();
  if (problems == 0) {
    log_info("verify: OK, {} files match manifest build {}", manifest.files.size(), manifest.build);
    return ExitCode::Done;
  }
  if (dry_run) {
    log_info("verify: {} problem(s) (dry-run, not fixing)", problems);
    return ExitCode::ProblemsFound;
  }
  log_info("verify: fixing {} broken/missing, removing {} extra", missing.size() + corrupt.size(),
           extra.size());
  if (auto repaired = repair(manifest, install_dir, client, download, phase_sink, extra);
      !repaired) {
    return forward_error(repaired);
  }
  for (const auto& path : extra) log_info("verify: removed extra {}", path);
  log_info("verify: repair complete");
  return ExitCode::Done;
}

}  // namespace kelvaro
