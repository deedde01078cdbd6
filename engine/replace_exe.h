#pragma once

// Replacing the running executable by a new file, atomically and retrying while it is busy.

#include <filesystem>
#include <string_view>

#include "base/busy_retry.h"
#include "base/result.h"
#include "engine/install_folder.h"

namespace kelvaro {

// Replaces the running executable by a copy of `new_file`: the copy is written beside the
// executable (same folder, so the final rename is atomic) with the new file's permission bits
// and then renamed over it, retrying while busy (`retry_while_busy`, which also gives the
// error texts "{label}: {os error}"). An exit signal waits until the copy is in place or gone.
Status replace_current_exe(const std::filesystem::path& new_file, std::string_view label,
                           const RetrySleep& sleep = {});

// The same for an executable inside the install folder, by a new file at `new_rel` below it:
// both are reached from the folder's descriptor, never by the folder's path.
Status replace_current_exe(const InstallFolder& folder, std::string_view new_rel,
                           std::string_view label, const RetrySleep& sleep = {});

// Removes the replacement copies that an interrupted replacement (a kill, a power cut) left
// beside the running executable: those of processes that no longer run. Errors are ignored.
void remove_left_over_copies();

}  // namespace kelvaro
