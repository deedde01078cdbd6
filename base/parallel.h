#pragma once

// Work on many independent items (files) spread over the machine's cores, with the outcome of
// a loop that goes through them in order: the lowest failing index is the one reported.

#include <atomic>
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvaro {

// The number of cores this process may run on (at least 1).
std::size_t usable_cores();

// How many of the usable cores a pool of work may use when each thread holds `bytes_each`
// bytes of buffers: together they hold no more than `budget`, however many cores the machine
// has (one thread at least).
std::size_t cores_within(std::size_t budget, std::size_t bytes_each);

// Calls `work(worker, i)` for every i in [0, count), on up to `workers` threads (the caller's
// thread among them); `worker` (below `workers`) tells which thread runs the call, so each can
// keep buffers of its own. Indices are claimed in ascending order; `work` gives false when
// item i failed, and then no index above the lowest failed one is claimed any more. Gives that
// lowest failed index, or none when every item succeeded: every item below it has been done,
// as in a plain loop that stops at the first failure.
template <class Work>
std::optional<std::size_t> for_each_in_order(std::size_t count, std::size_t workers, Work work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{count};
  auto run = [&](std::size_t worker) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || i > failed.load()) return;
      if (work(worker, i)) continue;
      std::size_t seen = failed.load();
      while (i < seen && !failed.compare_exchange_weak(seen, i)) {
      }
    }
  };
  if (workers > count) workers = count;
  std::vector<std::jthread> threads;
  if (workers > 1) threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  run(0);
  threads.clear();  // joins
  const std::size_t lowest = failed.load();
  if (lowest < count) return lowest;
  return std::nullopt;
}

}  // namespace kelvaro
