#pragma once

// Verify and repair an installation against a manifest.

#include "base/exit_code.h"
#include "base/result.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/update_observer.h"
#include "format/model.h"

namespace kelvaro {

// Compares the install folder with the manifest (missing, corrupt and extra files, the work
// area aside). Gives Done when it matches or has been repaired, ProblemsFound for findings in
// a dry run.
// Unless `dry_run`, in a folder this run holds locked, it repairs what it finds with the steps
// of an update (update_folder), moving the extra files out, and finalises with the manifest.
// Otherwise it changes nothing and gives ProblemsFound for findings (only a dry run says so
// in the log).
Result<ExitCode> verify_install(const Manifest& manifest, const InstallFolder& folder, bool dry_run,
                                const HttpClient& client, UpdateObserver& observer);

}  // namespace kelvaro
