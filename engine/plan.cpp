#include "engine/plan.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/byte_buffer.h"
#include "base/no_follow.h"
#include "base/parallel.h"
#include "base/size_text.h"
#include "engine/local_file.h"

namespace kelvaro {

namespace {

// What planning learns about one target file.
struct FileLook {
  bool unchanged = false;
  std::vector<LocalChunkSeen> chunks;  // of the local file, when it was read
  std::string error;                   // why reading it failed
};

// What each planning thread keeps from one file to the next: the chunker's buffer and the
// folders along the last path.
struct PlanWorker {
  ByteBuffer buffer;
  std::optional<FolderCursor> cursor;
};

}  // namespace

Result<UpdatePlan> plan_update(std::span<const FileEntry> target, const InstallFolder& folder,
                               const Manifest* installed, const ChunkStore* store) {
  UpdatePlan plan;
  std::unordered_map<std::string_view, const FileEntry*> recorded;
  if (installed != nullptr) {
    for (const auto& file : installed->files) recorded.emplace(file.path, &file);
  }
  // Every local file is met below the install folder without following a link: a link where
  // the build has a file or a folder is no part of the installation, so nothing behind it is
  // read, and apply moves the link aside. A folder that cannot be opened holds nothing.
  const int root = folder.fd();
  // The files are looked at on every core; their chunks enter the index afterwards in
  // manifest order, so the first place found still wins and the first failing file in
  // manifest order is the one reported, as when they are read one after another.
  std::vector<FileLook> looks(target.size());
  std::vector<PlanWorker> workers(std::min(usable_cores(), target.size()));
  if (root >= 0) {
    for (auto& worker : workers) worker.cursor.emplace(root);
  }
  const auto failed =
      for_each_in_order(target.size(), workers.size(), [&](std::size_t w, std::size_t i) {
        const FileEntry& file = target[i];
        FileLook& look = looks[i];
        PlanWorker& worker = workers[w];
        const std::optional<LocalEntry> local =
            worker.cursor ? find_local_entry(*worker.cursor, file.path) : std::nullopt;
        if (!local || !local->is_regular()) return true;
        const FileEntry* record = nullptr;
        if (auto it = recorded.find(file.path); it != recorded.end()) record = it->second;
        look.unchanged = record != nullptr && record->blake3 == file.blake3 &&
                         static_cast<std::uint64_t>(local->st.st_size) == file.size;
        if (look.unchanged) return true;
        auto fd = open_local_entry(*local, folder.path() / file.path);
        if (!fd) {
          look.error = std::move(fd.error());
          return false;
        }
        auto read = chunk_local_file(fd->get(), worker.buffer);
        if (!read) {
          look.error = std::move(read.error());
          return false;
        }
        look.unchanged = read->whole.matches(file);
        look.chunks = std::move(read->chunks);
        return true;
      });
  if (failed) return fail(std::move(looks[*failed].error));
  workers.clear();
  for (std::size_t i = 0; i < target.size(); ++i) {
    for (auto& chunk : looks[i].chunks) {
      plan.local_index.try_emplace(std::move(chunk.hash),
                                   LocalChunk{target[i].path, chunk.offset, chunk.size});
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
      "({} MB)",
      plan.files, plan.changed_count, plan.reuse_file, plan.reuse_local, plan.cached, plan.download,
      megabytes_text(plan.download_bytes));
}

}  // namespace kelvaro
