#pragma once

// Update planning: which files change and where each needed chunk comes from.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "engine/install_folder.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// A place in a local file where a chunk already exists.
struct LocalChunk {
  std::string path;  // relative to the install folder, "/"-separated
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Chunk hash text -> the first place it was found.
using LocalChunkIndex = std::unordered_map<std::string, LocalChunk>;

struct UpdatePlan {
  std::vector<FileEntry> changed;     // to assemble and apply, in manifest order
  std::vector<std::string> removed;   // paths the target drops, ascending by bytes
  std::vector<ChunkRef> to_download;  // each hash once, in order of first appearance
  LocalChunkIndex local_index;
  std::uint64_t files = 0;
  std::uint64_t changed_count = 0;
  std::uint64_t reuse_file = 0;   // chunk references of the unchanged files
  std::uint64_t reuse_local = 0;  // needed chunks the local index supplies
  std::uint64_t cached = 0;       // needed chunks already in the store
  std::uint64_t download = 0;
  std::uint64_t download_bytes = 0;  // sum of zsize of to_download
};

// Decides which target files must be written, which installed files go, and where each needed
// chunk comes from. An installed file whose record and size agree with the target is trusted
// without reading; any other local file at a target path is read once and cut into chunks.
// `installed` and `store` may be null. Every local file is reached from the folder's
// descriptor; a folder that does not exist holds nothing.
Result<UpdatePlan> plan_update(std::span<const FileEntry> target, const InstallFolder& folder,
                               const Manifest* installed, const ChunkStore* store);

// "plan: {} files ({} changed); chunks reuse-file {}, reuse-local {}, cached {}, download {}
// ({:.1f} MB)".
std::string plan_summary(const UpdatePlan& plan);

}  // namespace kelvaro
