// The engine's side of the benchmark cases that the executable has no mode for, the data the
// cases run on, and the measuring helpers of scripts/bench. Each working command prints a
// one-line summary so that none of its work can be skipped.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/number.h"
#include "base/result.h"
#include "bench/bench_data.h"
#include "engine/plan.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro::bench {
namespace {

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (auto value = parse_unsigned<std::uint64_t>(text)) return *value;
  return fail(fmt::format("not a number: {}", text));
}

Result<Manifest> read_manifest_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail(fmt::format("read {}: {}", path.string(), text.error()));
  auto manifest = read_manifest_json(*text);
  if (!manifest) return fail(fmt::format("{}: {}", path.string(), manifest.error()));
  return manifest;
}

// Planning of an installation that no installed record vouches for: every local file at a
// target path is read once and cut (chunk boundaries, chunk hashes, whole-file hash).
Status run_plan(const std::filesystem::path& install, const std::filesystem::path& manifest_path) {
  auto manifest = read_manifest_file(manifest_path);
  if (!manifest) return forward_error(manifest);
  auto plan = plan_update(manifest->files, InstallFolder::at(install), nullptr, nullptr);
  if (!plan) return forward_error(plan);
  std::printf("%s; %zu local chunks\n", plan_summary(*plan).c_str(), plan->local_index.size());
  return {};
}

// The distinct chunks of the new manifest that the old one lacks: what an update from the
// old build must download at the least.
Status run_changed_chunks(const std::filesystem::path& old_path,
                          const std::filesystem::path& new_path) {
  auto old_manifest = read_manifest_file(old_path);
  if (!old_manifest) return forward_error(old_manifest);
  auto new_manifest = read_manifest_file(new_path);
  if (!new_manifest) return forward_error(new_manifest);
  std::unordered_set<std::string> have;
  for (const auto& f : old_manifest->files)
    for (const auto& c : f.chunks) have.insert(c.hash);
  std::uint64_t count = 0, size = 0, zsize = 0, all_size = 0;
  for (const auto& f : new_manifest->files) {
    all_size += f.size;
    for (const auto& c : f.chunks) {
      if (!have.insert(c.hash).second) continue;
      ++count;
      size += c.size;
      zsize += c.zsize;
    }
  }
  std::printf("%llu %llu %llu %llu\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(zsize), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(all_size));
  return {};
}

// The distinct chunks of a manifest in order of first appearance, "HASH SIZE" one a line: what
// a fresh installation of the build downloads.
Status run_chunk_list(const std::filesystem::path& manifest_path) {
  auto manifest = read_manifest_file(manifest_path);
  if (!manifest) return forward_error(manifest);
  std::unordered_set<std::string> seen;
  for (const auto& f : manifest->files)
    for (const auto& c : f.chunks)
      if (seen.insert(c.hash).second)
        std::printf("%s %llu\n", c.hash.c_str(), static_cast<unsigned long long>(c.size));
  return {};
}

// Runs a command and writes "RCHAR MAXRSS_KIB" of it to `stats`: the bytes it asked read() and
// friends for (from /proc/PID/io, read while the exited child is still unreaped) and its peak
// resident set. The command's exit code becomes ours.
Result<int> run_stats(const std::filesystem::path& stats,
                      const std::vector<std::string_view>& cmd) {
  std::vector<std::string> argv_text(cmd.begin(), cmd.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
    return fail(fmt::format("start {}: {}", argv_text[0], os_error_text(rc)));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(fmt::format("wait: {}", last_os_error()));
  }
  std::uint64_t rchar = 0;
  {
    std::ifstream io(fmt::format("/proc/{}/io", pid));
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "rchar:") rchar = value;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return fail(fmt::format("wait: {}", last_os_error()));
  }
  std::ofstream(stats) << rchar << ' ' << usage.ru_maxrss << '\n';
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// chunk_get of every chunk named in the list.
Status run_get(const std::filesystem::path& store_dir, const std::filesystem::path& list) {
  std::ifstream in(list);
  if (!in) return fail(fmt::format("open {}", list.string()));
  const ChunkStore store{store_dir};
  std::string hash;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  while (std::getline(in, hash)) {
    auto bytes = chunk_get(store, hash);
    if (!bytes) return forward_error(bytes);
    total += bytes->size();
    ++count;
  }
  std::printf("%llu chunks, %llu bytes\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(total));
  return {};
}

constexpr const char* usage =
    "usage: kelvaro-bench make-tree DIR BYTES SEED | make-small-tree DIR COUNT SEED |\n"
    "       change-tree FROM TO PERCENT SEED | make-store TREE STORE HASH_LIST |\n"
    "       plan INSTALL MANIFEST | get STORE HASH_LIST | changed-chunks OLD NEW |\n"
    "       chunk-list MANIFEST |\n"
    "       run-stats FILE COMMAND [ARG...]\n";

Status run(const std::vector<std::string_view>& a) {
  if (a.empty()) return fail(usage);
  const std::string_view cmd = a[0];
  if ((cmd == "make-tree" || cmd == "make-small-tree") && a.size() == 4) {
    auto n = parse_u64(a[2]);
    auto seed = parse_u64(a[3]);
    if (!n) return forward_error(n);
    if (!seed) return forward_error(seed);
    return cmd == "make-tree" ? make_tree(a[1], *n, *seed) : make_small_tree(a[1], *n, *seed);
  }
  if (cmd == "change-tree" && a.size() == 5) {
    auto percent = parse_u64(a[3]);
    auto seed = parse_u64(a[4]);
    if (!percent) return forward_error(percent);
    if (!seed) return forward_error(seed);
    if (*percent > 100) return fail("percent above 100");
    return change_tree(a[1], a[2], static_cast<unsigned>(*percent), *seed);
  }
  if (cmd == "make-store" && a.size() == 4) return make_store(a[1], a[2], a[3]);
  if (cmd == "plan" && a.size() == 3) return run_plan(a[1], a[2]);
  if (cmd == "get" && a.size() == 3) return run_get(a[1], a[2]);
  if (cmd == "changed-chunks" && a.size() == 3) return run_changed_chunks(a[1], a[2]);
  if (cmd == "chunk-list" && a.size() == 2) return run_chunk_list(a[1]);
  return fail(usage);
}

}  // namespace
}  // namespace kelvaro::bench

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "run-stats") {
    auto code = kelvaro::bench::run_stats(args[1], {args.begin() + 2, args.end()});
    if (!code) {
      std::fprintf(stderr, "error: %s\n", code.error().c_str());
      return 1;
    }
    return *code;
  }
  if (auto st = kelvaro::bench::run(args); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
