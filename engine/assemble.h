#pragma once

// File assembly from chunks into the staging tree, verified before each file gets its name.

#include <filesystem>
#include <span>

#include "base/result.h"
#include "engine/http.h"
#include "engine/plan.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// Writes one file from its chunks into `destination` (through destination + ".tmp"), taking
// each chunk from the store, else from a verified local place, else from the service; the
// whole file's size and hash are checked before it gets its name, its mode after.
Status assemble_file(const FileEntry& entry, const std::filesystem::path& destination,
                     const LocalChunkIndex& local_index, const ChunkStore& store,
                     const HttpClient& client);

// assemble_file for every entry in order, each at staging_tree / entry.path.
Status assemble_all(std::span<const FileEntry> entries, const std::filesystem::path& staging_tree,
                    const LocalChunkIndex& local_index, const ChunkStore& store,
                    const HttpClient& client);

}  // namespace kelvaro
