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
// A repair plans, downloads, assembles and applies like an update, moving the extra files out,
// and finalises with the manifest.
Result<ExitCode> verify_install(const Manifest& manifest, const std::filesystem::path& install_dir,
                                const HttpClient& client, bool dry_run,
                                const DownloadOptions& download,
                                const std::optional<PhaseSink>& phase_sink);

}  // namespace kelvaro
