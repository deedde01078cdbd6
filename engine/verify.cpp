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

#include "base/byte_buffer.h"
#include "base/log.h"
#include "base/parallel.h"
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
  plan->removed = extra;
  return apply_and_finalize(*plan, manifest, install_dir, store->root, phase_sink,
                            system_file_ops(), "repair");
}

}  // namespace

Result<ExitCode> verify_install(const Manifest& manifest, const fs::path& install_dir,
                                const FolderLock* repair_lock, const HttpClient& client,
                                const DownloadOptions& download,
                                const std::optional<PhaseSink>& phase_sink) {
  notify_phase(phase_sink, Phase::Preparing);
  const bool dry_run = repair_lock == nullptr;
  if (auto recovered =
          repair_lock ? recover_interrupted_apply(*repair_lock) : recover_if_unlocked(install_dir);
      !recovered) {
    return forward_error(recovered);
  }
  std::vector<WalkEntry> entries;
  if (auto walked = walk_tree(install_dir, install_dir, {work_area_name}, entries); !walked) {
    return forward_error(walked);
  }
  std::sort(entries.begin(), entries.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.rel < b.rel; });
  std::unordered_map<std::string_view, const WalkEntry*> by_path;
  for (const auto& entry : entries) by_path.emplace(entry.rel, &entry);

  // The files are hashed on every core; the findings are then taken in manifest order, and
  // the first file in that order that cannot be read is the error, as when they are read one
  // after another.
  enum class Finding { Match, Missing, Corrupt };
  std::vector<Finding> findings(manifest.files.size(), Finding::Missing);
  std::vector<std::string> errors(manifest.files.size());
  std::vector<ByteBuffer> buffers(std::min(usable_cores(), manifest.files.size()));
  const auto failed = for_each_in_order(
      manifest.files.size(), buffers.size(), [&](std::size_t worker, std::size_t i) {
        const FileEntry& file = manifest.files[i];
        auto it = by_path.find(file.path);
        if (it == by_path.end()) return true;
        auto hashed = hash_local_file(it->second->full, buffers[worker]);
        if (!hashed) {
          errors[i] = std::move(hashed.error());
          return false;
        }
        findings[i] = hashed->matches(file) ? Finding::Match : Finding::Corrupt;
        return true;
      });
  if (failed) return fail(std::move(errors[*failed]));
  buffers.clear();

  std::vector<std::string> missing, corrupt, extra;
  std::unordered_set<std::string_view> listed;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& file = manifest.files[i];
    listed.insert(file.path);
    if (findings[i] == Finding::Missing) missing.push_back(file.path);
    if (findings[i] == Finding::Corrupt) corrupt.push_back(file.path);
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
