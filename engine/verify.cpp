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
#include "engine/local_file.h"
#include "engine/pipeline.h"
#include "engine/work_area.h"
#include "format/blake3_hash.h"
#include "format/walk_tree.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// The read buffers in use at once, at most, whatever the number of cores: more readers than
// that would wait for the disk or the memory bus rather than hash.
constexpr std::size_t verify_buffer_budget = std::size_t{16} << 20;

}  // namespace

Result<ExitCode> verify_install(const Manifest& manifest, const InstallFolder& folder, bool dry_run,
                                const HttpClient& client, UpdateObserver& observer) {
  observer.phase(Phase::Preparing);
  const fs::path& install_dir = folder.path();
  std::vector<WalkEntry> entries;
  if (auto opened = folder.opened(); !opened) {
    return fail(
        fmt::format("read dir {}: {}", install_dir.string(), os_error_text(opened.error())));
  }
  if (auto walked = walk_tree_at(folder.fd(), install_dir, {work_area_name}, entries); !walked) {
    return forward_error(walked);
  }
  std::sort(entries.begin(), entries.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.rel < b.rel; });
  std::unordered_map<std::string_view, const WalkEntry*> by_path;
  for (const auto& entry : entries) by_path.emplace(entry.rel, &entry);

  // The files are hashed on several cores; the findings are then taken in manifest order, and
  // the first file in that order that cannot be read is the error, as when they are read one
  // after another.
  enum class Finding { Match, Missing, Corrupt };
  std::vector<Finding> findings(manifest.files.size(), Finding::Missing);
  std::vector<std::string> errors(manifest.files.size());
  // Each thread keeps its read buffer and the folders along its last path.
  struct Reader {
    ByteBuffer buffer;
    FolderCursor cursor;
  };
  std::vector<Reader> readers;
  const std::size_t threads =
      std::min(cores_within(verify_buffer_budget, local_read_size), manifest.files.size());
  while (readers.size() < threads) readers.push_back({{}, FolderCursor(folder.fd())});
  const auto failed = for_each_in_order(
      manifest.files.size(), readers.size(), [&](std::size_t worker, std::size_t i) {
        const FileEntry& file = manifest.files[i];
        auto it = by_path.find(file.path);
        if (it == by_path.end()) return true;
        Reader& reader = readers[worker];
        auto hashed =
            hash_local_file(reader.cursor, it->second->listed, it->second->full, reader.buffer);
        if (!hashed) {
          errors[i] = std::move(hashed.error());
          return false;
        }
        findings[i] = hashed->matches(file) ? Finding::Match : Finding::Corrupt;
        return true;
      });
  if (failed) return fail(std::move(errors[*failed]));
  readers.clear();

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
  // Without the folder's lock nothing is repaired either; the caller says why it was not had.
  if (dry_run || !folder.locked()) {
    if (dry_run) log_info("verify: {} problem(s) (dry-run, not fixing)", problems);
    return ExitCode::ProblemsFound;
  }
  log_info("verify: fixing {} broken/missing, removing {} extra", missing.size() + corrupt.size(),
           extra.size());
  const UpdateJob repair{.name = "repair", .installed = nullptr, .extra = &extra};
  if (auto repaired = update_folder(manifest, folder, repair, client, observer, system_file_ops());
      !repaired) {
    return forward_error(repaired);
  }
  for (const auto& path : extra) log_info("verify: removed extra {}", path);
  log_info("verify: repair complete");
  return ExitCode::Done;
}

}  // namespace kelvaro
