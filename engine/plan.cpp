#include "engine/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "engine/cdc.h"
#include "format/blake3_hash.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// Size of each read from a local file into the chunker.
constexpr std::size_t read_buffer_size = 1'048'576;

struct LocalChunkSeen {
  std::string hash;
  std::uint64_t offset;
  std::uint64_t size;
};

struct LocalRead {
  std::string blake3;
  std::uint64_t bytes = 0;
  std::vector<LocalChunkSeen> chunks;
};

// One pass over a local file: chunk hashes, the whole-file hash and the byte count together.
Result<LocalRead> read_local(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(fmt::format("open {}: {}", path.string(), last_os_error()));
  CdcReader fd_reader = cdc_fd_reader(file.get());
  CdcReader reader = [&fd_reader](std::span<std::uint8_t> buffer) {
    return fd_reader(buffer.first(std::min(buffer.size(), read_buffer_size)));
  };
  LocalRead result;
  Blake3Hasher whole;
  auto status = cdc_for_each(std::move(reader), [&](const CdcChunk& chunk) -> Status {
    whole.update(chunk.bytes);
    result.chunks.push_back({blake3_hex(chunk.bytes), chunk.offset, chunk.length});
    result.bytes += chunk.length;
    return {};
  });
  if (!status) return fail("cdc: read source: " + status.error());
  result.blake3 = whole.hex();
  return result;
}

bool quick_unchanged(const FileEntry& target, const FileEntry* recorded, const fs::path& local) {
  if (recorded == nullptr || recorded->blake3 != target.blake3) return false;
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == target.size;
}

bool is_regular(const fs::path& local) {
  struct stat st {};
  return ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<UpdatePlan> plan_update(std::span<const FileEntry> target, const fs::path& install_dir,
                               const Manifest* installed, const ChunkStore* store) {
  UpdatePlan plan;
  std::unordered_map<std::string_view, const FileEntry*> recorded;
  if (installed != nullptr) {
    for (const auto& file : installed->files) recorded.emplace(file.path, &file);
  }
  for (const auto& file : target) {
    const fs::path local = install_dir / file.path;
    const FileEntry* record = nullptr;
    if (auto it = recorded.find(file.path); it != recorded.end()) record = it->second;
    bool unchanged = !recorded.empty() && quick_unchanged(file, record, local);
    if (!unchanged && is_regular(local)) {
      auto read = read_local(local);
      if (!read) return std::unexpected(std::move(read.error()));
      unchanged = read->blake3 == file.blake3 && read->bytes == file.size;
      for (auto& chunk : read->chunks) {
        plan.local_index.try_emplace(std::move(chunk.hash),
                                     LocalChunk{local, chunk.offset, chunk.size});
      }
    }
    if (unchanged) {
      plan.reuse_file += file.chunks.size();
    } else {
      plan.changed.push_back(file);
    }
  }
  if (installed != nullptr) {
    std::unordered_set<std::string_view> wanted;
    for (const auto& file : target) wanted.insert(file.path);
    for (const auto& file : installed->files) {
      if (!wanted.contains(file.path)) plan.removed.push_back(file.path);
    }
    std::sort(plan.removed.begin(), plan.removed.end());
  }
  std::unordered_set<std::string_view> needed;
  for (const auto& file : plan.changed) {
    for (const auto& chunk : file.chunks) {
      if (!needed.insert(chunk.hash).second) continue;
      if (plan.local_index.contains(chunk.hash)) {
        ++plan.reuse_local;
      } else if (store != nullptr && chunk_exists(*store, chunk.hash)) {
        ++plan.cached;
      } else {
        plan.to_download.push_back(chunk);
        ++plan.download;
        plan.download_bytes += chunk.zsize;
      }
    }
  }
  plan.files = target.size();
  plan.changed_count = plan.changed.size();
  return plan;
}

std::string plan_summary(const UpdatePlan& plan) {
  return fmt::format(
      "plan: {} files ({} changed); chunks reuse-file {}, reuse-local {}, cached {}, download {} "
      "({:.1f} MB)",
      plan.files, plan.changed_count, plan.reuse_file, plan.reuse_local, plan.cached, plan.download,
      static_cast<double>(plan.download_bytes) / 1'000'000.0);
}

}  // namespace kelvaro
