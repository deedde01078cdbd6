// A small program for the self-update tests. It is built twice, as "old" and "new", differing
// only in the identity it reports, so a test can see which binary a path runs after a
// replacement. What it does comes from KELVARO_HELPER_* variables, so that its arguments stay
// free to be checked after a relaunch or a hand-over. It writes its report to
// "$KELVARO_HELPER_REPORT_DIR/<identity>": the result, its arguments and its open descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/pipeline.h"
#include "engine/replace_exe.h"
#include "engine/self_update.h"
#include "engine/spawn.h"
#include "format/atomic_write.h"
#include "format/model.h"

namespace {

namespace fs = std::filesystem;
using kelvaro::Status;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Taken first thing in main, before the program opens anything of its own.
std::vector<int> inherited_fds;

void write_report(const std::string& result, const std::vector<std::string>& args) {
  std::ostringstream text;
  text << "result=" << result << "\n";
  for (const auto& arg : args) text << "arg=" << arg << "\n";
  for (int fd : inherited_fds) text << "fd=" << fd << "\n";
  const fs::path target = fs::path(env("KELVARO_HELPER_REPORT_DIR")) / KELVARO_HELPER_IDENTITY;
  // Atomic, as the test waits for the whole report to appear.
  (void)kelvaro::write_atomic(target, text.str());
}

std::string outcome(const Status& status, const char* success) {
  return status ? success : "error: " + status.error();
}

// "path hash size mode" then "chunk hash offset size zsize" per chunk, one per line.
std::vector<kelvaro::FileEntry> entries_from_env() {
  std::vector<kelvaro::FileEntry> files;
  std::istringstream in(env("KELVARO_HELPER_FILES"));
  std::string word;
  while (in >> word) {
    if (word == "file") {
      kelvaro::FileEntry entry;
      in >> entry.path >> entry.blake3 >> entry.size >> entry.mode;
      files.push_back(entry);
    } else if (word == "chunk" && !files.empty()) {
      kelvaro::ChunkRef chunk;
      in >> chunk.hash >> chunk.offset >> chunk.size >> chunk.zsize;
      files.back().chunks.push_back(chunk);
    }
  }
  return files;
}

std::optional<std::string> resume_from_env() {
  std::string channel = env("KELVARO_HELPER_RESUME");
  if (channel.empty()) return std::nullopt;
  return channel;
}

int self_update(const std::vector<std::string>& args,
                const std::vector<kelvaro::FileEntry>& files) {
  const auto client = kelvaro::HttpClient::create({"http://127.0.0.1:9"});
  auto folder = kelvaro::InstallFolder::at(env("KELVARO_HELPER_INSTALL_DIR"));
  if (auto locked = folder.lock(); !locked) {
    write_report(locked.error().text, args);
    return 1;
  }
  if (auto recovered = kelvaro::recover_interrupted_apply(folder); !recovered) {
    write_report(recovered.error(), args);
    return 1;
  }
  const Status status = kelvaro::self_update_and_relaunch(env("KELVARO_HELPER_FEED_VERSION"), files,
                                                          folder, client, args, resume_from_env());
  write_report(outcome(status, "go on"), args);
  return status ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  inherited_fds = open_descriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = env("KELVARO_HELPER_MODE");
  const bool successor = std::ranges::find(args, "--self-updated") != args.end();

  if (successor && mode == "self-update") return self_update(args, {});
  if (successor || mode == "report") {
    write_report("ran", args);
    return 0;
  }
  if (mode == "replace") {
    const Status status = kelvaro::replace_current_exe(env("KELVARO_HELPER_NEW_FILE"), "replace");
    write_report(outcome(status, "replaced"), args);
    return status ? 0 : 1;
  }
  if (mode == "delegate") {
    const Status status = kelvaro::delegate_to_installed(env("KELVARO_HELPER_TARGET"), args);
    write_report(outcome(status, "delegated"), args);
    return status ? 0 : 1;
  }
  if (mode == "self-update") {
    // A descriptor without close-on-exec, which the relaunched process must not inherit.
    if (::open("/dev/null", O_RDONLY) < 0) return 2;
    return self_update(args, entries_from_env());
  }
  return 2;
}
