#include "engine/assemble.h"

#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/pipeline.h"
#include "engine/work_area.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

using ::testing::HasSubstr;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const FileEntry& entry_of(const Manifest& m, std::string_view path) {
  for (const auto& f : m.files) {
    if (f.path == path) return f;
  }
  throw std::runtime_error("no entry " + std::string(path));
}

class AssembleTest : public ServedReleaseTest {
 protected:
  void SetUp() override {
    ServedReleaseTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    auto store = create_chunk_store(tmp_.path() / "store");
    ASSERT_TRUE(store);
    store_ = *store;
  }

  fs::path out_ = tmp_.path() / "staging/dir/file.bin";
  ChunkStore store_;
};

TEST_F(AssembleTest, TakesStoreThenVerifiedLocalPlacesThenTheService) {
  const Bytes content = random_bytes(41, 3'500'000);
  const FileEntry entry = publish_file(service_, "dir/file.bin", content, 0751);
  ASSERT_GE(entry.chunks.size(), 3u);
  const auto& c0 = entry.chunks[0];
  const auto& c1 = entry.chunks[1];
  // c0 in the store, c1 at an intact local place, c2 at a place whose file changed since; the
  // local places lie in the install folder, one of them behind a link that is never followed.
  ASSERT_TRUE(chunk_put(store_, c0.hash, as_bytes(read_file(service_ / object_path(c0.hash)))));
  const fs::path install = tmp_.path() / "install";
  write_file(install / "local", content);
  write_file(tmp_.path() / "outside/linked", content);
  fs::create_directory_symlink(tmp_.path() / "outside", install / "via");
  LocalChunkIndex index{{c1.hash, {"local", c1.offset, c1.size}}};
  for (std::size_t i = 2; i < entry.chunks.size(); ++i) {
    index[entry.chunks[i].hash] = {i == 2 ? "via/linked" : "lib/stale", entry.chunks[i].offset,
                                   entry.chunks[i].size};
  }
  write_file(install / "lib/stale", random_bytes(42, content.size()));

  ::testing::internal::CaptureStderr();
  auto result =
      assemble_all(std::span(&entry, 1), InstallFolder::at(install), index, store_, *client_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  const fs::path out = staging_tree_dir(install) / entry.path;
  EXPECT_EQ(read_file(out), content);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
  EXPECT_EQ(server_->count(object_path(c0.hash)), 0u);
  EXPECT_EQ(server_->count(object_path(c1.hash)), 0u);
  for (std::size_t i = 2; i < entry.chunks.size(); ++i) {
    EXPECT_EQ(server_->count(object_path(entry.chunks[i].hash)), 1u);
    // Once each: a stale place is warned about where the chunk is taken, never again.
    EXPECT_EQ(count_of(log, fmt::format("chunk {}: local source stale, downloading",
                                        entry.chunks[i].hash)),
              1u);
    EXPECT_TRUE(chunk_exists(store_, entry.chunks[i].hash));
  }
}

// Chunks are read ahead of the file being written; a chunk whose local place is stale is still
// warned about and fetched once, and where it comes again (a later file, a later place in the
// same file) it is taken from the store the fetch filled, as one chunk after another would.
TEST_F(AssembleTest, AStaleChunkMetAgainIsWarnedAboutAndFetchedOnce) {
  const Bytes part = random_bytes(43, 2'500'000);
  const Tree files{{"one", part}, {"three", part + part}, {"two", part}};
  const Manifest build = publish_build(service_, 1, files);
  const fs::path install = tmp_.path() / "install";
  write_file(install / "old", random_bytes(44, part.size()));
  LocalChunkIndex index;
  std::set<std::string> hashes;
  for (const auto& chunk : entry_of(build, "one").chunks) {
    index[chunk.hash] = {"old", chunk.offset, chunk.size};
    hashes.insert(chunk.hash);
  }
  ASSERT_GE(hashes.size(), 2u);

  ::testing::internal::CaptureStderr();
  auto result = assemble_all(build.files, InstallFolder::at(install), index, store_, *client_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(snapshot(staging_tree_dir(install)), files);
  // In chunk order, each once.
  std::vector<std::string> warned, in_order;
  const std::string stale = ": local source stale, downloading";
  for (std::size_t end = log.find(stale); end != std::string::npos;
       end = log.find(stale, end + 1)) {
    warned.push_back(log.substr(end - 64, 64));
  }
  for (const auto& chunk : entry_of(build, "one").chunks) in_order.push_back(chunk.hash);
  EXPECT_EQ(warned, in_order);
  for (const auto& hash : hashes) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(server_->count(object_path(hash)), 1u);
  }
}

// Only a file's last chunk is below the minimum cut, but a manifest may list chunks of any
// size: bytes still waiting in the write buffer go to the file before a large chunk does.
TEST_F(AssembleTest, ChunksOfAnySizeLandInManifestOrder) {
  const std::vector<Bytes> parts{random_bytes(48, 100'000), random_bytes(49, 600'000),
                                 random_bytes(50, 5'000), random_bytes(51, 300'000)};
  FileEntry entry{"mixed", 0, "", 0644, {}};
  Bytes content;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const FileEntry part = publish_file(service_, "part", parts[i]);
    ASSERT_EQ(part.chunks.size(), 1u);
    ChunkRef chunk = part.chunks[0];
    chunk.offset = content.size();
    entry.chunks.push_back(chunk);
    content += parts[i];
  }
  entry.size = content.size();
  entry.blake3 = blake3_hex(content);
  auto result = assemble_file(entry, out_, store_, *client_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(out_), content);
}

TEST_F(AssembleTest, EmptyFileGetsItsMode) {
  const FileEntry entry = publish_file(service_, "e", "", 0700);
  ASSERT_TRUE(entry.chunks.empty());
  ASSERT_TRUE(assemble_file(entry, out_, store_, *client_));
  EXPECT_EQ(fs::file_size(out_), 0u);
  EXPECT_EQ(fs::status(out_).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
}

TEST_F(AssembleTest, FailuresAndWhatTheyLeave) {
  const Bytes content = random_bytes(43, 700'000);
  const FileEntry good = publish_file(service_, "f", content);
  const Bytes other_content = random_bytes(44, 300'000);
  const FileEntry other = publish_file(service_, "g", other_content);
  ASSERT_EQ(good.chunks.size(), 1u);
  const std::string tmp = out_.string() + ".tmp";

  FileEntry wrong_size = good;
  wrong_size.chunks[0].size += 1;
  wrong_size.size += 1;
  FileEntry wrong_hash = good;
  wrong_hash.blake3 = std::string(64, 'a');
  struct Case {
    const FileEntry* entry;
    std::string error;
  };
  const std::vector<Case> cases{
      {&wrong_size, fmt::format("assemble f: chunk {} size {} != manifest {}", good.chunks[0].hash,
                                content.size(), content.size() + 1)},
      {&wrong_hash, fmt::format("assemble f: hash mismatch (got {}, manifest {})", good.blake3,
                                wrong_hash.blake3)},
  };
  for (const auto& c : cases) {
    auto result = assemble_file(*c.entry, out_, store_, *client_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(out_));
  }

  // A damaged store copy is removed and the chunk downloaded once more; when the service's copy
  // is damaged too, that is the error.
  const std::string& h = other.chunks[0].hash;
  const Bytes healthy = read_file(service_ / object_path(h));
  const FileEntry same_size = publish_file(service_, "s", random_bytes(45, other_content.size()));
  struct Damage {
    const char* what;
    const FileEntry* content;  // whose object takes the store's place
    bool service_damaged;
  };
  for (const Damage& d : {Damage{"store damaged", &good, false},
                          Damage{"store damaged, same size", &same_size, false},
                          Damage{"service damaged too", &good, true}}) {
    SCOPED_TRACE(d.what);
    const bool service_damaged = d.service_damaged;
    write_file(chunk_path(store_, h), read_file(service_ / object_path(d.content->chunks[0].hash)));
    if (service_damaged) write_file(service_ / object_path(h), content);
    server_->clear_requests();
    testing::internal::CaptureStderr();
    auto healed = assemble_file(other, out_, store_, *client_);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(fmt::format("chunk {}: ", h)));
    EXPECT_EQ(count_of(log, "; removing it from the store"), 1u);
    if (service_damaged) {
      ASSERT_FALSE(healed);
      EXPECT_THAT(healed.error(), HasSubstr("(after re-download)"));
      EXPECT_EQ(server_->count(object_path(h)), 2u);
      EXPECT_FALSE(fs::exists(tmp));
    } else {
      ASSERT_TRUE(healed) << healed.error();
      EXPECT_EQ(read_file(out_), other_content);
      EXPECT_EQ(server_->count(object_path(h)), 1u);
      fs::remove(out_);
    }
  }
  write_file(service_ / object_path(h), healthy);

  // A chunk the service does not have.
  fs::remove(chunk_path(store_, h));
  fs::remove(service_ / object_path(other.chunks[0].hash));
  auto absent = assemble_file(other, out_, store_, *client_);
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error(), HasSubstr("http 404"));
}

TEST_F(AssembleTest, AssembleAllWritesEachEntryBelowTheStagingTree) {
  const Tree files{{"a/b/c", "abc"}, {"d", random_bytes(45, 500'000)}, {"e/f", "f"}};
  const Manifest build = publish_build(service_, 1, files);
  const fs::path install = tmp_.path() / "install";
  const fs::path staging = staging_tree_dir(install);
  // Links planted in the staging tree towards outside, where a folder, a file and a
  // temporary file belong, and a folder left where a file belongs now.
  write_file(tmp_.path() / "outside/victim", "outside");
  fs::create_directories(staging / "e/f/old");
  fs::create_directory_symlink(tmp_.path() / "outside", staging / "a");
  fs::create_symlink(tmp_.path() / "outside/victim", staging / "d");
  fs::create_symlink(tmp_.path() / "outside/victim", staging / "d.tmp");
  ASSERT_TRUE(assemble_all(build.files, InstallFolder::at(install), {}, store_, *client_));
  EXPECT_EQ(snapshot(staging), files);
  EXPECT_EQ(snapshot(tmp_.path() / "outside"), (Tree{{"victim", "outside"}}));
}

}  // namespace
}  // namespace kelvaro::test
