/*
 * Checks how plan_update turns a target manifest, an install folder, an optional record and an
 * optional chunk store into an UpdatePlan, and how plan_summary prints one. The plan_update tests
 * publish builds to a service folder, lay files out in install_, often alter them behind the
 * record's back, and compare the plan's lists and counters with values taken from the manifests. A
 * null record or store is a case of its own: without a record nothing is removed, without a store
 * nothing is cached. The later tests require that reading files on several threads gives the plan,
 * or the error, of a loop in manifest order; OneCore pins the thread to one core to produce that
 * reference.
 */
#include "engine/plan.h"

#include <sched.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/parallel.h"
#include "engine/pipeline.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

using ::testing::EndsWith;

// Counts references, not distinct chunks: a chunk used by two files, or twice in one, adds two.
// The plan's reuse_file is expected to count the same way.
std::uint64_t chunk_refs(const Manifest& m) {
  std::uint64_t n = 0;
  for (const auto& f : m.files) n += f.chunks.size();
  return n;
}

// The reference points into m.files, so the manifest must outlive it; never pass a temporary. An
// unknown path throws, which gtest reports as a failure of the running test.
const FileEntry& entry(const Manifest& m, std::string_view path) {
  for (const auto& f : m.files) {
    if (f.path == path) return f;
  }
  throw std::runtime_error("no entry " + std::string(path));
}

class PlanTest : public ReleaseTest {};

TEST_F(PlanTest, UpToDateInstallationIsPlannedFromMetadataAlone) {
  const Tree files{{"app/kelvaro", random_bytes(1, 3'000'000)}, {"readme.txt", "hello"}};
  const Manifest build = publish_build(service_, 1, files);
  install_tree(install_, files, build);
  // Same size, other bytes: only verification notices, planning must not read the file.
  write_file(install_ / "readme.txt", "HELLO");

  auto plan = plan_update(build.files, InstallFolder::at(install_), &build, nullptr);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->changed.empty());
  EXPECT_TRUE(plan->removed.empty());
  EXPECT_TRUE(plan->local_index.empty());
  EXPECT_EQ(plan->reuse_file, chunk_refs(build));
  EXPECT_EQ(plan->reuse_local + plan->cached + plan->download, 0u);
  EXPECT_THAT(
      plan_summary(*plan),
      EndsWith(fmt::format("chunks reuse-file {}, reuse-local 0, cached 0, download 0 (0.0 MB)",
                           chunk_refs(build))));
  // The first 25 characters are exactly the head of the line up to the closing parenthesis.
  EXPECT_EQ(plan_summary(*plan).substr(0, 25), "plan: 2 files (0 changed)");
}

TEST_F(PlanTest, LocalFilesAreComparedWhenTheQuickTestCannotDecide) {
  // Each path is named after its state on disk. For same-hash-other-size the record agrees with
  // the target, but the installed file has 16 bytes instead of 6, so the size alone marks it as
  // changed.
  const Tree target_files{{"same-hash-other-size", "target"},
                          {"other-hash-same-content", "abc"},
                          {"folder-instead", "x"},
                          {"missing", "m"},
                          {"linked", "link target"},
                          {"linked-dir/x", "x"}};
  const Manifest target = publish_build(service_, 2, target_files);
  Manifest record = target;
  for (auto& f : record.files) {
    // With a record that disagrees with the target, these two paths cannot be settled by the
    // record, and the planner has to look at what is installed.
    if (f.path == "other-hash-same-content" || f.path == "linked") f.blake3 = std::string(64, '0');
  }
  write_file(install_ / "same-hash-other-size", "target plus more");
  write_file(install_ / "other-hash-same-content", "abc");
  fs::create_directories(install_ / "folder-instead");
  // Links to files outside the installation, at a file's place and at a folder's: nothing
  // behind them is part of it, so nothing there is read or offered as a chunk source.
  write_file(tmp_.path() / "elsewhere", "link target");
  write_file(tmp_.path() / "outside/x", "x");
  fs::create_symlink(tmp_.path() / "elsewhere", install_ / "linked");
  fs::create_directory_symlink(tmp_.path() / "outside", install_ / "linked-dir");

  auto plan = plan_update(target.files, InstallFolder::at(install_), &record, nullptr);
  ASSERT_TRUE(plan) << plan.error();
  std::vector<std::string> changed;
  for (const auto& f : plan->changed) changed.push_back(f.path);
  // The expected order is ascending by path, not the order in which target_files lists the
  // entries.
  EXPECT_EQ(changed, (std::vector<std::string>{"folder-instead", "linked", "linked-dir/x",
                                               "missing", "same-hash-other-size"}));
  // The same-content file was read and indexed, nothing behind a link was.
  EXPECT_TRUE(plan->local_index.contains(entry(target, "other-hash-same-content").chunks[0].hash));
  EXPECT_FALSE(plan->local_index.contains(entry(target, "linked").chunks[0].hash));
  // folder-instead also has the content "x" and so the same chunk hash. The check therefore covers
  // both paths: neither the directory nor the file behind the linked folder may give a local
  // place.
  EXPECT_FALSE(plan->local_index.contains(entry(target, "linked-dir/x").chunks[0].hash));
}

TEST_F(PlanTest, ChangedLargeFileReusesItsUnchangedStretchesLocally) {
  Bytes old_big = random_bytes(7, 8'000'000);
  Bytes new_big = old_big;
  // The complement differs from every possible byte value, so all 100 bytes really change and the
  // chunks holding them get new hashes. Length and all other bytes stay as they were.
  for (std::size_t i = 4'000'000; i < 4'000'100; ++i) new_big[i] = static_cast<char>(~new_big[i]);
  const Bytes shared = random_bytes(9, 400'000);
  const Tree old_files{{"Zeta.txt", "zeta"}, {"big.bin", old_big}, {"alpha.txt", "a"}};
  const Tree new_files{{"big.bin", new_big}, {"copy1.dat", shared}, {"copy2.dat", shared}};
  const Manifest old_build = publish_build(service_, 1, old_files);
  const Manifest new_build = publish_build(service_, 2, new_files);
  install_tree(install_, old_files, old_build);
  fs::remove(install_ / "alpha.txt");  // already deleted by the user: still removed

  const FileEntry& big = entry(new_build, "big.bin");
  // Guards the fixture: if big.bin were split into very few chunks, there would be no untouched
  // stretch on either side of the change to reuse.
  ASSERT_GE(big.chunks.size(), 4u);
  std::set<std::string> old_hashes;
  for (const auto& c : entry(old_build, "big.bin").chunks) old_hashes.insert(c.hash);
  std::uint64_t reusable = 0, fresh_bytes = 0;
  std::vector<std::string> fresh;
  for (const auto& c : big.chunks) {
    if (old_hashes.contains(c.hash)) {
      ++reusable;
    } else {
      // The expected volume adds up zsize, not size, because download_bytes counts what is
      // transferred. Hashes are collected in manifest order, since to_download is compared as a
      // sequence.
      fresh.push_back(c.hash), fresh_bytes += c.zsize;
    }
  }
  ASSERT_GE(reusable, 2u);
  fresh.push_back(entry(new_build, "copy1.dat").chunks[0].hash);  // the shared chunk, once
  fresh_bytes += entry(new_build, "copy1.dat").chunks[0].zsize;

  auto store = create_chunk_store(tmp_.path() / "store");
  ASSERT_TRUE(store);
  // An empty store must give the same plan as no store at all.
  for (const ChunkStore* s : std::vector<const ChunkStore*>{nullptr, &*store}) {
    auto plan = plan_update(new_build.files, InstallFolder::at(install_), &old_build, s);
    ASSERT_TRUE(plan) << plan.error();
    // Removals come from comparing the record with the new build, so alpha.txt is listed although
    // it is gone from disk. The order is by byte value: 'Z' (0x5A) comes before 'a' (0x61).
    EXPECT_EQ(plan->removed, (std::vector<std::string>{"Zeta.txt", "alpha.txt"}));
    EXPECT_EQ(plan->changed_count, 3u);
    EXPECT_EQ(plan->reuse_local, reusable);
    std::vector<std::string> downloads;
    for (const auto& c : plan->to_download) downloads.push_back(c.hash);
    EXPECT_EQ(downloads, fresh);
    EXPECT_EQ(plan->download_bytes, fresh_bytes);
  }

  // A chunk already in the store counts as cached, but only when the store is given.
  const std::string first_fresh = fresh.front();
  // The published object is copied into the store as it is, which makes this one chunk move from
  // download to cached while the sum of both stays fresh.size().
  write_file(chunk_path(*store, first_fresh), read_file(service_ / object_path(first_fresh)));
  auto with_store = plan_update(new_build.files, InstallFolder::at(install_), &old_build, &*store);
  auto without = plan_update(new_build.files, InstallFolder::at(install_), &old_build, nullptr);
  ASSERT_TRUE(with_store && without);
  EXPECT_EQ(with_store->cached, 1u);
  EXPECT_EQ(with_store->download, fresh.size() - 1);
  EXPECT_EQ(without->cached, 0u);
  EXPECT_EQ(without->download, fresh.size());
}

TEST_F(PlanTest, WithoutRecordNothingIsRemovedAndEveryFileIsRead) {
  const Tree files{{"a", "one"}, {"b", "two"}};
  const Manifest build = publish_build(service_, 1, files);
  // "TWO" has the size of "two", so only reading the file reveals the difference. The stray file
  // is in no manifest and must not turn up in removed.
  write_tree(install_, {{"a", "one"}, {"b", "TWO"}, {"stray", "s"}});
  auto plan = plan_update(build.files, InstallFolder::at(install_), nullptr, nullptr);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->removed.empty());
  ASSERT_EQ(plan->changed.size(), 1u);
  EXPECT_EQ(plan->changed[0].path, "b");
  EXPECT_EQ(plan->reuse_file, 1u);
}

// Files are read on several threads at once; what they give the plan still comes in manifest
// order.
TEST_F(PlanTest, ManyFilesGiveWhatAPlainLoopGives) {
  const Bytes content = random_bytes(41, 1'500'000);
  Tree files;
  // The zero padding makes name order equal number order; unpadded, copy10 would sort before
  // copy2.
  for (int i = 0; i < 16; ++i) files[fmt::format("copy{:02}", i)] = content;
  const Manifest build = publish_build(service_, 1, files);
  Tree installed = files;
  // The altered files are written in the order 13, 2, 7, while the plan has to list them as 02,
  // 07, 13. copy00 must stay intact, because the index is expected to point into it.
  for (int i : {13, 2, 7}) installed[fmt::format("copy{:02}", i)] = random_bytes(i, 900'000);
  write_tree(install_, installed);

  auto plan = plan_update(build.files, InstallFolder::at(install_), nullptr, nullptr);
  ASSERT_TRUE(plan) << plan.error();
  std::vector<std::string> changed;
  for (const auto& f : plan->changed) changed.push_back(f.path);
  EXPECT_EQ(changed, (std::vector<std::string>{"copy02", "copy07", "copy13"}));
  // Every copy holds the same chunks: each one's first place is in the first file.
  ASSERT_GE(build.files[0].chunks.size(), 2u);
  for (const auto& chunk : build.files[0].chunks) {
    const LocalChunk& place = plan->local_index.at(chunk.hash);
    EXPECT_EQ(place.path, "copy00");
    EXPECT_EQ(place.offset, chunk.offset);
    EXPECT_EQ(place.size, chunk.size);
  }
}

// Keeps the calling thread, and the threads it starts, on one core while it lives.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&saved_);
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the lowest core the thread may already use: with a saved mask of 2, 3 and 5 it pins to
    // 2. A core outside the permitted set could make the call fail and leave the thread unpinned.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  // A copy's destructor would restore the wide mask while the first object is still meant to hold
  // the thread on one core.
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  ~OneCore() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// Everything a plan holds, in a form that compares whole (the index in hash order).
using IndexPlaces = std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>>;
// Sorting makes the result independent of the order in which the index iterates; the hash leads
// each tuple and so decides first.
IndexPlaces index_places(const UpdatePlan& plan) {
  IndexPlaces places;
  for (const auto& [hash, place] : plan.local_index) {
    places.emplace_back(hash, place.path, place.offset, place.size);
  }
  std::sort(places.begin(), places.end());
  return places;
}
// make_tuple copies the fields, so the tuple does not depend on the plan's lifetime. A field added
// to UpdatePlan has to be added here too, or the comparison will not see it differ.
auto plan_fields(const UpdatePlan& p) {
  return std::make_tuple(p.changed, p.removed, p.to_download, index_places(p), p.files,
                         p.changed_count, p.reuse_file, p.reuse_local, p.cached, p.download,
                         p.download_bytes);
}

// One stretch of bytes in many files at different offsets: each of its chunks has several
// local places, and the plan made on every core must pick the same ones as the plan made file
// after file on one.
TEST_F(PlanTest, PlanOnEveryCoreEqualsThePlanOnOne) {
  const Bytes common = random_bytes(50, 3'000'000);
  Tree old_files, new_files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = fmt::format("part{:02}", i);
    // The common stretch starts at byte 11 in part00, 70,011 in part01 and 770,011 in part11, so a
    // place picked from the wrong file shows up as another path and offset.
    const Bytes head = random_bytes(60 + i, 70'000 * static_cast<std::size_t>(i) + 11);
    old_files[name] = head + common + random_bytes(80 + i, 300'000);
    new_files[name] =
        (i % 3 == 0 ? old_files[name] : head + common + random_bytes(90 + i, 200'000));
  }
  old_files["gone"] = common;
  new_files["new"] = common + common;
  const Manifest old_build = publish_build(service_, 1, old_files);
  const Manifest new_build = publish_build(service_, 2, new_files);
  install_tree(install_, old_files, old_build);
  // part06 is the same in both builds, so the record alone would call it unchanged. On disk it now
  // has 500,000 bytes instead of 3,720,011.
  write_file(install_ / "part06", random_bytes(99, 500'000));  // differs from its record
  auto store = create_chunk_store(tmp_.path() / "store");
  ASSERT_TRUE(store);
  // The last chunk of part01 lies in its new tail, which the old build lacks, so the store is its
  // source and cached becomes 1.
  const std::string stored = entry(new_build, "part01").chunks.back().hash;
  write_file(chunk_path(*store, stored), read_file(service_ / object_path(stored)));

  // The fixture shows the fault only when a chunk is found in several local files.
  std::map<std::string, std::set<std::string>> files_of;
  for (const auto& f : old_build.files) {
    for (const auto& c : f.chunks) files_of[c.hash].insert(f.path);
  }
  ASSERT_TRUE(std::ranges::any_of(files_of, [](const auto& h) { return h.second.size() >= 8; }));

  const auto plan = [&] {
    return plan_update(new_build.files, InstallFolder::at(install_), &old_build, &*store);
  };
  // Declared outside the block so that it outlives OneCore: the mask is restored before the
  // parallel runs begin. It starts as a failure, so a plan that was never made cannot pass.
  Result<UpdatePlan> serial = fail("not planned");
  {
    OneCore one;
    ASSERT_EQ(usable_cores(), 1u);
    serial = plan();
  }
  ASSERT_TRUE(serial) << serial.error();
  EXPECT_EQ(serial->cached, 1u);
  EXPECT_GT(serial->reuse_local, 0u);
  EXPECT_GT(serial->reuse_file, 0u);
  // Thread timing varies between runs, so one matching plan would prove little. A mismatch prints
  // only that the tuples differ, not which field.
  for (int run = 0; run < 5; ++run) {
    auto parallel = plan();
    ASSERT_TRUE(parallel) << parallel.error();
    EXPECT_TRUE(plan_fields(*parallel) == plan_fields(*serial));
  }
}

TEST_F(PlanTest, TheFirstUnreadableFileInManifestOrderIsReported) {
  Tree files;
  for (int i = 0; i < 16; ++i) files[fmt::format("f{:02}", i)] = random_bytes(i, 600'000);
  const Manifest build = publish_build(service_, 1, files);
  const auto denied = [&](std::string_view name) {
    return fmt::format("open {}: Permission denied (os error 13)", (install_ / name).string());
  };
  struct Case {
    std::vector<std::string> unreadable;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"f03", "f11"}, denied("f03")},
      {{"f11"}, denied("f11")},
      {{"f00", "f15"}, denied("f00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Modes set for the previous case would otherwise remain. Deleting works despite them, as it
    // needs rights on the directory, not on the file.
    fs::remove_all(install_);
    write_tree(install_, files);
    for (const auto& name : c.unreadable) fs::permissions(install_ / name, fs::perms::none);
    // A process with the override capability can open a file of mode 000, and then no error would
    // arise. A failed ASSERT leaves only this lambda, so the remaining cases still run.
    without_permission_override([&] {
      for (int run = 0; run < 5; ++run) {
        auto plan = plan_update(build.files, InstallFolder::at(install_), nullptr, nullptr);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.error);
      }
    });
  }
}

TEST(PlanSummaryTest, DownloadMegabytesHaveOneDecimal) {
  UpdatePlan plan;
  // The changed list stays empty, so the summary must take its 2 from changed_count. 1,260,000
  // bytes are 1.26 decimal megabytes, printed as 1.3; units of 1,048,576 bytes would give 1.2.
  plan.files = 5, plan.changed_count = 2, plan.reuse_file = 3, plan.reuse_local = 4;
  plan.cached = 1, plan.download = 6, plan.download_bytes = 1'260'000;
  EXPECT_EQ(plan_summary(plan),
            "plan: 5 files (2 changed); chunks reuse-file 3, reuse-local 4, cached 1, download 6 "
            "(1.3 MB)");
}

}  // namespace
}  // namespace kelvaro::test
