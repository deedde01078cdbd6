#pragma once

// Starting another updater process: a detached child, and the hand-over.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace kelvaro {

// Starts the program with the arguments (the program path is its argv[0]), the environment and
// the standard streams of this process, and no other inherited descriptor; does not wait.
// Gives the child's process id or the operating-system error text.
Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             std::span<const std::string> args);

// As spawn_detached, but runs the open file `image` (a descriptor of it, O_PATH will do), so
// the file that runs is the one the caller checked, whatever has been put at `name` since.
// `name` is the child's argv[0]. The image reaches the child as descriptor 3, without
// close-on-exec, since an interpreter opens a script through it. With `output` >= 0 the child's
// standard output goes there, its standard input and error to /dev/null, and it leads a
// process group of its own, so it can be killed with what it started.
Result<pid_t> spawn_image(int image, const std::filesystem::path& name,
                          std::span<const std::string> args, int output = -1);

// Hands the run over to another updater binary with `delegate_args`. Failure:
// "spawn successor updater {}: {}".
Status delegate_to_installed(const std::filesystem::path& binary,
                             std::span<const std::string> args);
// The same for the checked open file `image` of the binary at `binary` (spawn_image).
Status delegate_to_installed(int image, const std::filesystem::path& binary,
                             std::span<const std::string> args);

}  // namespace kelvaro
