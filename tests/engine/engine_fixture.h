#pragma once

// Real trees for the engine's tests: temporary folders, builds cut into chunks exactly as the
// publisher cuts them, their chunk objects in a folder a test server serves, and installed
// folders of a build.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/cdc.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/pipeline.h"
#include "engine/update_observer.h"
#include "engine/work_area.h"
#include "format/blake3_hash.h"
#include "format/model.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {

namespace fs = std::filesystem;

using Bytes = std::string;
using Tree = std::map<std::string, Bytes>;  // relative path -> content

// Every regular file below `root`, the top-level work area left out.
inline Tree snapshot(const fs::path& root) {
  Tree files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it.depth() == 0 && it->path().filename() == work_area_name) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = read_file(*it);
  }
  return files;
}

// Runs `work` on a thread of its own (its helper threads inherit this) that has no power to
// override file permissions, so that a file of mode 0 cannot be opened, even by root.
template <class Work>
void without_permission_override(Work work) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      ::syscall(SYS_capset, &header, data);
    }
    work();
  }).join();
}

// The install folder locked (an interrupted apply in it recovered), for the calls that
// change it; the test fails without it.
inline InstallFolder lock_folder(const fs::path& install) {
  InstallFolder folder = InstallFolder::at(install);
  auto locked = folder.lock();
  EXPECT_TRUE(locked.has_value()) << locked.error().text;
  if (locked) {
    auto recovered = recover_interrupted_apply(folder);
    EXPECT_TRUE(recovered.has_value()) << recovered.error();
  }
  return folder;
}

// The recovery of an interrupted apply, as the flows that change the folder run it after its
// lock.
inline Status lock_and_recover(const fs::path& install) {
  InstallFolder folder = InstallFolder::at(install);
  if (auto locked = folder.lock(); !locked) return std::unexpected(std::move(locked.error().text));
  return recover_interrupted_apply(folder);
}

// An observer whose parts a test sets.
struct TestObserver final : UpdateObserver {
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
  std::function<void(Phase)> on_phase;
  CancelFlag cancel;
  std::optional<std::uint64_t> abort_after;

  void progress(std::uint64_t done, std::uint64_t total) override {
    if (on_progress) on_progress(done, total);
  }
  void phase(Phase phase) override {
    if (on_phase) on_phase(phase);
  }
  bool cancelled() const override { return cancel && cancel->load(); }
  std::optional<std::uint64_t> abort_after_chunks() const override { return abort_after; }
};

// Deterministic pseudo-random bytes (SplitMix64).
inline Bytes random_bytes(std::uint64_t seed, std::size_t size) {
  Bytes out(size, '\0');
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t b = 0; b < 8 && i + b < size; ++b)
      out[i + b] = static_cast<char>(z >> (8 * b));
  }
  return out;
}

// How often `needle` occurs in `haystack`, overlapping occurrences included.
inline int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Where the service keeps a chunk's object: below its root, and as the request path. Spelled
// out here rather than taken from the engine, so that the tests pin the layout down.
inline std::string object_path(std::string_view hash) {
  return fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash);
}

// The entry of a file cut into chunks; each chunk's compressed object is written below
// `service_root` at object_path(hash) (the way the service serves it).
inline FileEntry publish_file(const fs::path& service_root, const std::string& path,
                              const Bytes& content, std::uint32_t mode = 0644) {
  FileEntry entry{path, content.size(), blake3_hex(content), mode, {}};
  auto status =
      cdc_for_each(cdc_memory_reader(as_bytes(content)), [&](const CdcChunk& c) -> Status {
        const std::string hash = blake3_hex(c.bytes);
        std::string compressed(ZSTD_compressBound(c.length), '\0');
        compressed.resize(
            ZSTD_compress(compressed.data(), compressed.size(), c.bytes.data(), c.length, 1));
        const fs::path object = service_root / object_path(hash);
        if (!fs::exists(object)) write_file(object, compressed);
        entry.chunks.push_back({hash, c.offset, c.length, compressed.size()});
        return {};
      });
  EXPECT_TRUE(status);
  return entry;
}

// A build of the given files (in map order).
inline Manifest publish_build(const fs::path& service_root, std::uint64_t build, const Tree& files,
                              const std::map<std::string, std::uint32_t>& modes = {}) {
  Manifest manifest{1, build, "1.0." + std::to_string(build), "p", "linux-x64", "e", "c", {}};
  for (const auto& [path, content] : files) {
    auto mode = modes.contains(path) ? modes.at(path) : 0644u;
    manifest.files.push_back(publish_file(service_root, path, content, mode));
  }
  return manifest;
}

// Writes the files of a tree into a folder.
inline void write_tree(const fs::path& root, const Tree& files) {
  for (const auto& [path, content] : files) write_file(root / path, content);
}

// An installation of `manifest`'s tree with its installed.json.
inline void install_tree(const fs::path& install, const Tree& files, const Manifest& manifest) {
  write_tree(install, files);
  auto json = write_manifest_pretty(manifest);
  ASSERT_TRUE(json);
  write_file(installed_json_path(install), *json);
}

// A temporary folder holding a service root (where publish_build() puts the chunk objects)
// and an install folder.
class ReleaseTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path service_ = tmp_.path() / "service";
  fs::path install_ = tmp_.path() / "install";
};

// A ReleaseTest whose service root is served by the project's test server on 127.0.0.1, with
// an engine client for it. A fixture that adds its own SetUp calls this one first.
class ServedReleaseTest : public ReleaseTest {
 protected:
  void SetUp() override {
    TestServerOptions server_options;
    server_options.root = service_;
    auto server = TestServer::start(server_options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    client_.emplace(HttpClient::create({server_->base_url()}));
  }
  void TearDown() override {
    client_.reset();  // closes its connections, so the server stops at once
    if (server_) server_->stop();
  }

  std::unique_ptr<TestServer> server_;
  std::optional<HttpClient> client_;
};

}  // namespace kelvaro::test
