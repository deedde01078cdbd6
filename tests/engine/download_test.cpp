/*
 * Runs download_chunks() and fetch_chunk() against a real HTTP server on a temporary folder.
 * make_chunk() compresses some content and names it by its hash, ChunkService puts the object
 * where the client will ask for it, and Fixture joins chunks, client and store. Fixture::run()
 * then downloads the list while stderr is captured. The tests compare four things: the returned
 * count or error, the log text, the server's request counts and what the store holds afterwards.
 */
#include "engine/download.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

std::string zstd(const std::string& data) {
  // The buffer starts at zstd's worst-case size and is then cut to the length really written. An
  // error code from ZSTD_compress is a size_t near its maximum, so resize() would throw and not
  // hand out a broken object.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

struct Chunk {
  ChunkRef ref;
  std::string object;  // what the service serves
};

Chunk make_chunk(const std::string& content) {
  Chunk chunk;
  // Hash and size describe the uncompressed content, zsize the compressed object. Mixing them up
  // would break the hash check or the byte totals of the progress calls.
  chunk.ref.hash = blake3_hex(content);
  chunk.ref.size = content.size();
  chunk.object = zstd(content);
  chunk.ref.zsize = chunk.object.size();
  return chunk;
}

// The chunk objects on the project's test server; its request log gives the counts.
class ChunkService {
 public:
  ChunkService() {
    TestServerOptions options;
    options.root = root_.path();
    auto started = TestServer::start(options);
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) server_ = std::move(*started);
  }

  // Serves `body` (the chunk's own object when empty) under the chunk's hash; the first
  // `corrupt_times` answers have their first byte altered, so they are no zstd.
  void serve(const Chunk& chunk, int corrupt_times = 0, const std::string& body = "") {
    const std::string path = object_path(chunk.ref.hash);
    // A second call for the same chunk overwrites its object, which lets a test spoil a chunk that
    // the Fixture has already served.
    write_file(root_ / path, body.empty() ? chunk.object : body);
    if (corrupt_times > 0) {
      FaultRule rule;
      rule.times = corrupt_times;
      rule.corrupt_at = 0;
      server_->set_fault(path, rule);
    }
  }
  std::map<std::string, int> requests() const {
    std::map<std::string, int> counts;
    // Counts add up over the server's whole life, not per run. A path that was never requested has
    // no entry, so look it up with find() or at().
    for (const auto& record : server_->requests()) ++counts[record.path];
    return counts;
  }
  HttpClient client() const {
    HttpClient client = HttpClient::create({server_->base_url()});
    // Replaces the client's sleep with one that returns at once, so waits between attempts cost
    // the tests no time.
    client.set_sleep([](std::chrono::seconds) {});
    return client;
  }

 private:
  TempDir root_;
  // Declared after root_, so it is destroyed first and the server is gone before its folder is
  // removed.
  std::unique_ptr<TestServer> server_;
};

// An observer that records every progress call; calls come from several threads.
struct Progress final : UpdateObserver {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  void progress(std::uint64_t done, std::uint64_t total) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(done, total);
  }
};

// Member order matters: the client is made from the service and the store's path from dir, so each
// must come after what it uses. The constructor body runs once all of them exist.
struct Fixture {
  explicit Fixture(int count) {
    for (int i = 0; i < count; ++i) {
      // The index makes every content, and so every hash and object path, different. For i = 27
      // the content is "chunk 27 " followed by 127 times 'b', as 27 % 26 is 1.
      chunks.push_back(
          make_chunk(fmt::format("chunk {} {}", i, std::string(100 + i, 'a' + i % 26))));
      service.serve(chunks.back());
      refs.push_back(chunks.back().ref);
    }
  }
  // Captures stderr even when no log is wanted, which keeps the download's lines out of the test
  // output. GoogleTest allows one stderr capture at a time, so a caller must not have one open.
  Result<std::size_t> run(UpdateObserver& observer, std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    auto got = download_chunks(client, store, refs, observer);
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = captured;
    return got;
  }
  // Sums compressed sizes, because the progress calls count bytes as transferred, not as unpacked.
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const auto& ref : refs) sum += ref.zsize;
    return sum;
  }
  // Goes by refs, the list given to the download, so a test that alters a ref changes what is
  // looked for here.
  std::size_t stored() const {
    return static_cast<std::size_t>(std::count_if(
        refs.begin(), refs.end(), [&](const ChunkRef& r) { return chunk_exists(store, r.hash); }));
  }

  std::vector<Chunk> chunks;
  std::vector<ChunkRef> refs;
  ChunkService service;
  HttpClient client = service.client();
  TempDir dir;
  ChunkStore store{dir.path() / "chunks"};
};

TEST(DownloadChunks, FetchesEveryChunkOnceWithFourThreads) {
  Fixture f(45);
  Progress progress;
  std::string log;
  auto got = f.run(progress, &log);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, 45u);
  EXPECT_EQ(f.stored(), 45u);
  const auto requests = f.service.requests();
  EXPECT_EQ(requests.size(), 45u);
  for (const auto& [path, n] : requests) EXPECT_EQ(n, 1) << path;
  for (const auto& chunk : f.chunks) {
    auto stored = chunk_get(f.store, chunk.ref.hash);
    ASSERT_TRUE(stored.has_value()) << stored.error();
  }

  EXPECT_EQ(count_of(log, "INFO | download: 45 chunks via 4 thread(s)\n"), 1) << log;
  // Interval 2: a line at every even count and at the last.
  EXPECT_EQ(count_of(log, "INFO | download: "), 1 + 22 + 1) << log;
  EXPECT_EQ(count_of(log, "INFO | download: 2/45 (4%)\n"), 1) << log;
  // The needle includes the text before the count, so "43/45" cannot be mistaken for it.
  EXPECT_EQ(count_of(log, "INFO | download: 3/45"), 0) << log;
  EXPECT_EQ(count_of(log, "INFO | download: 45/45 (100%)\n"), 1) << log;

  ASSERT_EQ(progress.calls.size(), 45u);
  // The calls come from several threads and may be recorded out of order, so the largest value is
  // checked and not the last one.
  std::uint64_t most = 0;
  for (const auto& [done, total] : progress.calls) {
    EXPECT_EQ(total, f.total());
    most = std::max(most, done);
  }
  EXPECT_EQ(most, f.total());

  // Everything is stored now: a second run asks for nothing and still reports all bytes.
  Progress again;
  auto second = f.run(again);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, 0u);
  // The server's log still holds the first run's requests, so equal maps mean that the second run
  // sent none.
  EXPECT_EQ(f.service.requests(), requests);
  ASSERT_EQ(again.calls.size(), 45u);
  // Pairs compare by their first part before the second, so the largest element is the one with
  // the most bytes done.
  EXPECT_EQ(std::max_element(again.calls.begin(), again.calls.end())->first, f.total());
}

TEST(DownloadChunks, EmptyAndSingleChunkLists) {
  Fixture f(1);
  Progress progress;
  std::string log;
  // run() would pass the fixture's one ref, so the empty list goes to download_chunks() directly,
  // with a capture of its own. No log line and no progress call are expected for it.
  testing::internal::CaptureStderr();
  auto none = download_chunks(f.client, f.store, {}, progress);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(progress.calls.empty());

  auto one = f.run(quiet_observer(), &log);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(count_of(log, "INFO | download: 1 chunks via 1 thread(s)\n"), 1) << log;
  EXPECT_EQ(count_of(log, "INFO | download: 1/1 (100%)\n"), 1) << log;
}

TEST(DownloadChunks, ReDownloadsABadChunkOnce) {
  Fixture f(6);
  // Serves the same good object again, but with its first answer altered: the first request fails
  // to decode and the second succeeds. The chunk still counts once in the returned 6.
  f.service.serve(f.chunks[3], 1);
  std::string log;
  auto got = f.run(quiet_observer(), &log);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, 6u);
  const std::string& hash = f.chunks[3].ref.hash;
  EXPECT_EQ(count_of(log, fmt::format("WARN | chunk {}: zstd decode failed: ", hash)), 1) << log;
  EXPECT_EQ(count_of(log, "; re-downloading once\n"), 1) << log;
  EXPECT_EQ(f.service.requests().at(object_path(hash)), 2);
  EXPECT_EQ(f.stored(), 6u);
}

TEST(DownloadChunks, StopsAtTheFirstErrorWithItsText) {
  // A valid zstd object of the wrong content: it decodes without trouble, so it is the hash
  // comparison that has to refuse it.
  const Chunk impostor = make_chunk("other content");
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setup;
    std::function<std::string(const Fixture&)> want;
    // Requests for the path of the original chunk 2, whatever the case did to the ref. It is 0
    // where the ref's hash was replaced, since the download then asks for another path or for
    // none.
    int requests_of_chunk_2;
  };
  const std::vector<Case> cases = {
      {"hash mismatch twice", [&](Fixture& f) { f.service.serve(f.chunks[2], 0, impostor.object); },
       [&](const Fixture& f) {
         // Both answers carry the same wrong object, so the one re-download does not help and the
         // text says that it was tried.
         return fmt::format("download failed: chunk {}: hash mismatch (got {}) (after re-download)",
                            f.chunks[2].ref.hash, impostor.ref.hash);
       },
       2},
      {"missing object", [](Fixture& f) { f.refs[2].hash = std::string(64, 'e'); },
       [](const Fixture&) {
         return fmt::format("download failed: GET chunks/ee/{}.zst: http 404",
                            std::string(64, 'e'));
       },
       0},
      {"upper-case hash",
       [](Fixture& f) {
         std::string upper = f.chunks[2].ref.hash;
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         f.refs[2].hash = upper;
         // Works on a copy, so f.chunks[2] keeps its lower-case hash for the expected text and the
         // request count. The object is served under the upper-case name; the request therefore
         // succeeds, and the failure comes from comparing hashes with regard to case.
         Chunk renamed = f.chunks[2];
         renamed.ref.hash = upper;
         f.service.serve(renamed);
       },
       [](const Fixture& f) {
         std::string upper = f.chunks[2].ref.hash;
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         return fmt::format("download failed: chunk {}: hash mismatch (got {}) (after re-download)",
                            upper, f.chunks[2].ref.hash);
       },
       0},
      {"hash that is no hash", [](Fixture& f) { f.refs[2].hash = "../x"; },
       [](const Fixture&) {
         // The text has no "(after re-download)": a malformed hash is refused outright, not tried
         // again.
         return std::string("download failed: chunk ../x: not a valid chunk hash");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(3);
    c.setup(f);
    auto got = f.run(quiet_observer());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want(f));
    const auto requests = f.service.requests();
    const auto it = requests.find(object_path(f.chunks[2].ref.hash));
    EXPECT_EQ(it == requests.end() ? 0 : it->second, c.requests_of_chunk_2);
    // The good chunks were finished and stored.
    EXPECT_TRUE(chunk_exists(f.store, f.chunks[0].ref.hash));
    EXPECT_TRUE(chunk_exists(f.store, f.chunks[1].ref.hash));
  }
}

TEST(DownloadChunks, StoreFailureIsReported) {
  Fixture f(2);
  // This blocks the store even when the tests run as root, which a folder without write permission
  // would not.
  std::FILE* file = std::fopen(f.store.root.c_str(), "w");  // a file where the folder belongs
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  auto got = f.run(quiet_observer());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("download failed: create dir ")) << got.error();
}

TEST(DownloadChunks, CancelAndTestAbortStopBeforeTheNextChunk) {
  // Stopped before the first request.
  {
    Fixture f(5);
    TestObserver cancelled;
    cancelled.cancel = make_cancel_flag();
    cancelled.cancel->store(true);
    auto got = f.run(cancelled);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "download failed: download cancelled");
    TestObserver at_zero;
    // Zero is a limit of its own and differs from an unset abort_after, which sets no limit.
    at_zero.abort_after = 0;
    auto limited = f.run(at_zero);
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error(), "download failed: test-injected abort after 0 chunks");
    // Covers both runs above, since they share one server and its request log.
    EXPECT_TRUE(f.service.requests().empty());
  }
  // Stopped part way: what was finished stays stored, and the next run fetches only the rest,
  // so across the runs no chunk is fetched twice.
  struct Case {
    std::string name;
    std::string want;
  };
  for (const Case& c : {Case{"cancel", "download failed: download cancelled"},
                        Case{"abort", "download failed: test-injected abort after 8 chunks"}}) {
    SCOPED_TRACE(c.name);
    Fixture f(40);
    TestObserver observer;
    if (c.name == "cancel") {
      observer.cancel = make_cancel_flag();
      // The counter is atomic because progress calls come from several threads, and shared because
      // std::function needs a copyable callable, which a captured std::atomic would prevent.
      observer.on_progress = [&, calls = std::make_shared<std::atomic<int>>(0)](std::uint64_t,
                                                                                std::uint64_t) {
        // The increment gives each call its own number, so exactly one call sees 8 and sets the
        // flag.
        if (++*calls == 8) observer.cancel->store(true);
      };
    } else {
      observer.abort_after = 8;
    }
    auto got = f.run(observer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
    const std::size_t first = f.stored();
    // How many chunks the other threads still finish depends on timing, so only bounds can be
    // checked.
    EXPECT_GE(first, 8u);
    EXPECT_LT(first, 40u);  // each of the four threads stops after at most its current chunk

    auto rest = f.run(quiet_observer());
    ASSERT_TRUE(rest.has_value()) << rest.error();
    // The result counts newly fetched chunks, not those found in the store: with 10 stored by the
    // first run, this one must return 30.
    EXPECT_EQ(*rest, 40u - first);
    const auto requests = f.service.requests();
    EXPECT_EQ(requests.size(), 40u);
    for (const auto& [path, n] : requests) EXPECT_EQ(n, 1) << path;
  }
}

TEST(FetchChunk, GivesTheCompressedBytesAsServed) {
  Fixture f(1);
  auto got = fetch_chunk(f.client, f.chunks[0].ref.hash);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), f.chunks[0].object);
  // fetch_chunk() only hands back the bytes; decoding and storing are left to the caller.
  EXPECT_FALSE(chunk_exists(f.store, f.chunks[0].ref.hash));
  auto short_hash = fetch_chunk(f.client, "a");
  ASSERT_FALSE(short_hash.has_value());
  // Without the "download failed: " that the errors of download_chunks() begin with.
  EXPECT_EQ(short_hash.error(), "chunk a: not a valid chunk hash");
}

}  // namespace
}  // namespace kelvaro::test
