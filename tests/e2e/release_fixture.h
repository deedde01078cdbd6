#pragma once
// A sandboxed updater run against signed releases published by the release builder and served
// on 127.0.0.1 by the test server.

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download.h"
#include "format/model.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/release_builder.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {

class ReleaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = SigningKey::generate();
    ASSERT_TRUE(key.has_value()) << key.error();
    key_ = std::make_unique<SigningKey>(std::move(*key));
    fs::create_directories(tree());
    TestServerOptions options;
    options.root = tree();
    auto server = TestServer::start(std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  fs::path tree() const { return box_.root() / "tree"; }
  fs::path source() const { return box_.root() / "source"; }
  fs::path install() const { return box_.data_home() / "Kelvaro"; }

  // The sample application of build `build`: the binary, a large resource whose tail
  // depends on the build, and a few small files.
  void make_source(int build) {
    fs::remove_all(source());
    write_file(source() / "kelvaro",
               "#!/bin/sh\necho kelvaro build " + std::to_string(build) + "\n");
    fs::permissions(source() / "kelvaro", fs::perms(0755));
    std::string large;
    for (int i = 0; i < 600'000; ++i) large += std::to_string(i * 2654435761u % 1000003u);
    large += "build " + std::to_string(build);
    write_file(source() / "resources/app.pak", large);
    write_file(source() / "locales/en.json", "{\"hello\": \"Hello\"}\n");
    write_file(source() / (build == 1 ? "old.txt" : "new.txt"), "only in one build\n");
  }

  PublishedRelease publish(std::uint64_t build, const std::string& version, bool critical = false,
                           const std::string& updater_version = "0.2.0") {
    ReleaseOptions options;
    options.build = build;
    options.version = version;
    options.critical = critical;
    options.updater_version = updater_version;
    auto published = publish_release(source(), tree(), options, *key_);
    EXPECT_TRUE(published.has_value()) << published.error();
    return published ? std::move(*published) : PublishedRelease{};
  }

  // An installation the updater can find, without a record of an installed build.
  void make_bare_install() { write_file(install() / "kelvaro", "local binary\n"); }

  // Build 1 installed by the headless apply, build 2 published on the same channel.
  void install_build_1_publish_build_2() {
    make_bare_install();
    make_source(1);
    publish(1, "1.0.0");
    ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
    make_source(2);
    publish(2, "1.1.0");
  }

  // Build 1 installed by the headless apply, build 2 on offer with release notes in both
  // languages; the application of build 2 writes "kelvaro build 2" into started() when run.
  // With `incompressible_bytes`, build 2 also carries a file of that many random bytes, whose
  // download takes many chunks; `edit` changes build 2's options before it is published.
  void install_build_1_offer_build_2(std::size_t incompressible_bytes = 0,
                                     const std::function<void(ReleaseOptions&)>& edit = {}) {
    make_bare_install();
    make_source(1);
    publish(1, "1.0.0");
    ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
    make_source(2);
    if (incompressible_bytes > 0) {
      std::mt19937_64 random(2);
      std::string bytes(incompressible_bytes, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random());
      write_file(source() / "resources/media.bin", bytes);
    }
    write_file(source() / "kelvaro",
               "#!/bin/sh\necho kelvaro build 2 > '" + started().string() + "'\n");
    fs::permissions(source() / "kelvaro", fs::perms(0755));
    ReleaseOptions options;
    options.build = 2;
    options.version = "1.1.0";
    options.notes =
        ReleaseNotes{{"Быстрее", "Faster start-up"},
                     {"- **Новое:** чаты", "- **New:** chats open at once\n- `--safe`"}};
    if (edit) edit(options);
    auto published = publish_release(source(), tree(), options, *key_);
    ASSERT_TRUE(published.has_value()) << published.error();
  }
  fs::path started() const { return box_.root() / "started"; }

  // Gives the first chunk of `path` in build 2's manifest the fault `rule` ("delay=3000"), so
  // that a download stays in progress for a known time whatever the machine's load.
  void hold_chunk_of_build_2(const std::string& path, const std::string& rule) {
    auto manifest = read_manifest_json(read_file(tree() / "stable/manifest-2-linux-x64.json"));
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    const auto file = std::find_if(manifest->files.begin(), manifest->files.end(),
                                   [&](const FileEntry& entry) { return entry.path == path; });
    ASSERT_NE(file, manifest->files.end());
    ASSERT_FALSE(file->chunks.empty());
    auto parsed = parse_fault_rule(rule);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    server_->set_fault(chunk_object_path(file->chunks.front().hash), *parsed);
  }

  // The arguments plus the channel and the development node with its key.
  std::vector<std::string> dev(std::vector<std::string> args,
                               const std::string& channel = "stable") const {
    args.insert(args.end(), {"--channel", channel, "--base-url", server_->base_url(), "--pubkey",
                             key_->public_hex()});
    return args;
  }

  Sandbox box_;
  std::unique_ptr<SigningKey> key_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace kelvaro::test
