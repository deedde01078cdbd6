#pragma once

// Verify and repair an installation against a manifest.

#include <filesystem>
#include <optional>

#include "base/exit_code.h"
#include "base/result.h"
#include "engine/download.h"
#include "engine/http.h"
#include "engine/pipeline.h"
#include "format/model.h"

namespace kelvaro {

// Compares the install folder with the manifest (missing, corrupt and extra files, the work
// area aside). Gives Done when it matches or has been repaired, ProblemsFound for findings in
// a dry run.
// With the folder's lock (`repair`) it repairs what it finds: it plans, downloads, assembles
// and applies like an update, moving the extra files out, and finalises with the manifest.
// Without it, it is a dry run that changes nothing while another updater holds the folder.
Result<ExitCode> verify_install(const Manifest& manifest, const std::filesystem::path& install_dir,
                                const FolderLock* repair, const HttpClient& client,
                                const DownloadOptions& download,
                                const std::optional<PhaseSink>& phase_sink);

}  // namespace kelvaro
