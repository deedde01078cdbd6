#pragma once

// File assembly from chunks into the staging tree, verified before each file gets its name.

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/plan.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// Writes one file from its chunks into `destination` (through destination + ".tmp"), taking
// each chunk from the store, else from the service; the whole file's size and hash are
// checked before it gets its name, its mode after.
Status assemble_file(const FileEntry& entry, const std::filesystem::path& destination,
                     const ChunkStore& store, const HttpClient& client);

// The same at `rel` below the install folder, reached from its descriptor (a link or a file
// where one of its folders belongs is replaced by a folder).
Status assemble_file(const FileEntry& entry, const InstallFolder& folder, std::string_view rel,
                     const ChunkStore& store, const HttpClient& client);

// assemble_file for every entry in order, each at entry.path in the folder's staging tree, a
// chunk taken from a verified local place of the folder (`local_index`) before the service.
Status assemble_all(std::span<const FileEntry> entries, const InstallFolder& folder,
                    const LocalChunkIndex& local_index, const ChunkStore& store,
                    const HttpClient& client);

}  // namespace kelvaro
