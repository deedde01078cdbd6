#include "engine/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/byte_buffer.h"
#include "base/parallel.h"
#include "engine/local_file.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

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

// What planning learns about one target file.
struct FileLook {
  bool unchanged = false;
  std::vector<LocalChunkSeen> chunks;  // of the local file, when it was read
  std::string error;                   // why reading it failed
};

}  // namespace

Result<UpdatePlan> plan_update(std::span<const FileEntry> target, const fs::path& install_dir,
                               const Manifest* installed, const ChunkStore* store) {
  UpdatePlan plan;
  std::unordered_map<std::string_view, const FileEntry*> recorded;
  if (installed != nullptr) {
    for (const auto& file : installed->files) recorded.emplace(file.path, &file);
  }
  // The files are looked at on every core; their chunks enter the index afterwards in
  // manifest order, so the first place found still wins and the first failing file in
  // manifest order is the one reported, as when they are read one after another.
  std::vector<FileLook> looks(target.size());
  std::vector<ByteBuffer> buffers(std::min(usable_cores(), target.size()));
  const auto failed =
      for_each_in_order(target.size(), buffers.size(), [&](std::size_t worker, std::size_t i) {
        const FileEntry& file = target[i];
        FileLook& look = looks[i];
        const fs::path local = install_dir / file.path;
        const FileEntry* record = nullptr;
        if (auto it = recorded.find(file.path); it != recorded.end()) record = it->second;
        look.unchanged = !recorded.empty() && quick_unchanged(file, record, local);
        if (look.unchanged || !is_regular(local)) return true;
        auto read = chunk_local_file(local, buffers[worker]);
        if (!read) {
          look.error = std::move(read.error());
          return false;
        }
        look.unchanged = read->whole.matches(file);
        look.chunks = std::move(read->chunks);
        return true;
      });
  if (failed) return fail(std::move(looks[*failed].error));
  buffers.clear();
  for (std::size_t i = 0; i < target.size(); ++i) {
    const fs::path local = install_dir / target[i].path;
    for (auto& chunk : looks[i].chunks) {
      plan.local_index.try_emplace(std::move(chunk.hash),
                                   LocalChunk{local, chunk.offset, chunk.size});
    }
    if (looks[i].unchanged) {
      plan.reuse_file += target[i].chunks.size();
    } else {
      plan.changed.push_back(target[i]);
    }
  }
  looks.clear();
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
