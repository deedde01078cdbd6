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
#include "engine/plan.h"
#include "engine/work_area.h"
#include "format/blake3_hash.h"
#include "format/walk_tree.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_buffer_size = 1'048'576;

struct FileHash {
  std::string blake3;
  std::uint64_t bytes = 0;
};

Result<FileHash> hash_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("open {}: {}", path.string(), last_os_error()));
  std::vector<std::uint8_t> buffer(read_buffer_size);
  Blake3Hasher hasher;
  FileHash result;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("read {}: {}", path.string(), last_os_error()));
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    result.bytes += static_cast<std::uint64_t>(n);
  }
  result.blake3 = hasher.hex();
  return result;
}

Status repair(const Manifest& manifest, const fs::path& install_dir, const HttpClient& client,
              const DownloadOptions& download, const std::optional<PhaseSink>& phase_sink,
              const std::vector<std::string>& extra) {
  auto store = chunk_store_dir(install_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  auto plan = plan_update(manifest.files, install_dir, nullptr, &*store);
  if (!plan) return std::unexpected(std::move(plan.error()));
  log_info(plan_summary(*plan));
  notify_phase(phase_sink, Phase::Downloading);
  if (auto fetched = download_chunks(client, *store, plan->to_download, download); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  notify_phase(phase_sink, Phase::Assembling);
  if (auto built = assemble_all(plan->changed, staging_tree_dir(install_dir), plan->local_index,
                                *store, client);
      !built) {
    return built;
  }
  notify_phase(phase_sink, Phase::Applying);
  if (auto applied = apply_ops(plan->changed, extra, install_dir); !applied) return applied;
  notify_phase(phase_sink, Phase::Finishing);
  return finalize_install(manifest, install_dir, store->root);
}

}  // namespace

Result<int> verify_install(const Manifest& manifest, const fs::path& install_dir,
                           const HttpClient& client, bool dry_run, const DownloadOptions& download,
                           const std::optional<PhaseSink>& phase_sink) {
  notify_phase(phase_sink, Phase::Preparing);
  std::vector<WalkEntry> entries;
  if (auto walked = walk_tree(install_dir, install_dir, {work_dir_name}, entries); !walked) {
    return std::unexpected(std::move(walked.error()));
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
    auto hashed = hash_file(it->second->full);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    if (hashed->bytes != file.size || hashed->blake3 != file.blake3) corrupt.push_back(file.path);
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
    return 0;
  }
  if (dry_run) {
    log_info("verify: {} problem(s) (dry-run, not fixing)", problems);
    return verify_problems_exit_code;
  }
  log_info("verify: fixing {} broken/missing, removing {} extra", missing.size() + corrupt.size(),
           extra.size());
  if (auto repaired = repair(manifest, install_dir, client, download, phase_sink, extra);
      !repaired) {
    return std::unexpected(std::move(repaired.error()));
  }
  for (const auto& path : extra) log_info("verify: removed extra {}", path);
  log_info("verify: repair complete");
  return 0;
}

}  // namespace kelvaro
