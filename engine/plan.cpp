#include "engine/plan.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/buffer_pool.h"
#include "base/no_follow.h"
#include "base/parallel.h"
#include "base/size_text.h"
#include "engine/cdc.h"
#include "engine/local_file.h"

namespace kelvaro {

namespace {

// What planning learns about one target file.
struct FileLook {
  bool unchanged = false;
  std::vector<LocalChunkSeen> chunks;  // of the local file, when it was read
  std::string error;                   // why reading it failed
};

// The chunker buffers in use at once, at most, whatever the number of cores: each holds the
// largest chunk, and the threads beyond them only look at metadata while they wait.
constexpr std::size_t plan_buffer_budget = std::size_t{32} << 20;

// Looks at every target file on every core, each look into `looks` at the file's index, and
// gives the index of the first file in manifest order that could not be read. Every local file
// is met below the install folder without following a link: a link where the build has a file
// or a folder is no part of the installation, so nothing behind it is read, and apply moves the
// link aside. A folder that cannot be opened holds nothing.
std::optional<std::size_t> look_at_files(
    std::span<const FileEntry> target, const InstallFolder& folder,
    const std::unordered_map<std::string_view, const FileEntry*>& recorded,
    std::vector<FileLook>& looks) {
  // Each thread keeps the folders along its last path; the files it reads borrow a buffer.
  std::vector<std::optional<FolderCursor>> cursors(std::min(usable_cores(), target.size()));
  if (folder.fd() >= 0) {
    for (auto& cursor : cursors) cursor.emplace(folder.fd());
  }
  BufferPool buffers(std::min(cursors.size(), cores_within(plan_buffer_budget, cdc_max_size)));
  return for_each_in_order(target.size(), cursors.size(), [&](std::size_t w, std::size_t i) {
    const FileEntry& file = target[i];
    FileLook& look = looks[i];
    std::optional<FolderCursor>& cursor = cursors[w];
    const std::optional<LocalEntry> local =
        cursor ? find_local_entry(*cursor, file.path) : std::nullopt;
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
    BufferPool::Loan buffer = buffers.borrow();
    auto read = chunk_local_file(fd->get(), buffer.buffer());
    if (!read) {
      look.error = std::move(read.error());
      return false;
    }
    look.unchanged = read->whole.matches(file);
    look.chunks = std::move(read->chunks);
    return true;
  });
}

}  // namespace

Result<UpdatePlan> plan_update(std::span<const FileEntry> target, const InstallFolder& folder,
                               const Manifest* installed, const ChunkStore* store) {
  UpdatePlan plan;
  std::unordered_map<std::string_view, const FileEntry*> recorded;
  if (installed != nullptr) {
    for (const auto& file : installed->files) recorded.emplace(file.path, &file);
  }
  // The chunks enter the index afterwards in manifest order, so the first place found still
  // wins and the first failing file in manifest order is the one reported, as when the files
  // are read one after another.
  std::vector<FileLook> looks(target.size());
  const auto failed = look_at_files(target, folder, recorded, looks);
  if (failed) return fail(std::move(looks[*failed].error));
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
