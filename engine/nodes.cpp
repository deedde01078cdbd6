/*
 * Sends one GET per update node in parallel and turns the answers into an ordering of the nodes.
 * select_nodes starts a thread per node, and each thread runs probe_node and stores its result in
 * the slot of that node's index, so the shared vector needs no lock. Once the threads are joined,
 * empty slots become failed probes, and order_probes sorts the lot unless every probe failed.
 */
#include "engine/nodes.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "engine/fetch.h"

namespace kelvaro {
namespace {

// Reachable nodes by latency (stable), then 404 nodes, then failed ones, each group in the
// given order.
std::vector<std::string> order_probes(const std::vector<NodeProbe>& probes) {
  // Pointers into `probes` let the sort move no strings. For A at 80 ms, B with 404, C at 30 ms
  // and D failed, the result is C, A, B, D.
  std::vector<const NodeProbe*> reachable;
  for (const auto& probe : probes) {
    if (std::holds_alternative<ProbeOutcome::Reachable>(probe.outcome.value)) {
      reachable.push_back(&probe);
    }
  }
  std::stable_sort(reachable.begin(), reachable.end(), [](const NodeProbe* a, const NodeProbe* b) {
    return std::get<ProbeOutcome::Reachable>(a->outcome.value).latency <
           std::get<ProbeOutcome::Reachable>(b->outcome.value).latency;
  });
  std::vector<std::string> order;
  order.reserve(probes.size());
  for (const auto* probe : reachable) order.push_back(probe->node);
  for (const auto& probe : probes) {
    if (std::holds_alternative<ProbeOutcome::NotFound>(probe.outcome.value)) {
      order.push_back(probe.node);
    }
  }
  for (const auto& probe : probes) {
    if (std::holds_alternative<ProbeOutcome::Failed>(probe.outcome.value)) {
      order.push_back(probe.node);
    }
  }
  return order;
}

}  // namespace

NodeProbe probe_node(std::string node, const std::string& url, const HttpAgent& agent) {
  const auto started = std::chrono::steady_clock::now();
  const HttpAgent::Head head = agent.get_head(url);
  // Starts as Failed, so a status that neither branch below takes, such as 500, stays a failure.
  ProbeOutcome outcome;
  if (head.status >= 200 && head.status <= 299) {
    outcome.value = ProbeOutcome::Reachable{.latency = head.completed - started};
  } else if (head.status == 404) {
    outcome.value = ProbeOutcome::NotFound{};
  }
  return NodeProbe{.node = std::move(node), .outcome = outcome};
}

Result<std::vector<std::string>> select_nodes(const std::vector<std::string>& nodes,
                                              std::string_view channel, std::string_view platform) {
  const std::string path = feed_path(channel, platform);
  const HttpAgent agent(probe_limits);

  // Sized before the threads start, since growing it would move slots being written, and declared
  // outside the block so that it outlives them.
  std::vector<std::optional<NodeProbe>> results(nodes.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::string url = fmt::format("{}/{}", strip_trailing_slashes(nodes[i]), path);
      try {
        // `i` and `url` change with each pass, so the thread owns its copies.
        threads.emplace_back([&results, &agent, &nodes, i, url = std::move(url)] {
          // An exception leaving a thread's function would end the whole process.
          try {
            results[i] = probe_node(nodes[i], url, agent);
          } catch (...) {
            // No result: counted as failed below.
          }
        });
      } catch (const std::system_error&) {
        // A thread that cannot start leaves its node without a result.
      }
    }
  }  // every probe thread is joined here

  std::vector<NodeProbe> probes;
  probes.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    probes.push_back(results[i] ? std::move(*results[i])
                                : NodeProbe{.node = nodes[i], .outcome = ProbeOutcome{}});
  }
  // Also true for an empty node list, so `order.front()` below has an element. A single 404 is
  // enough to go on.
  const bool all_failed = std::all_of(probes.begin(), probes.end(), [](const NodeProbe& probe) {
    return std::holds_alternative<ProbeOutcome::Failed>(probe.outcome.value);
  });
  if (all_failed) {
    return fail(fmt::format("no update node responded (tried {}): {}", nodes.size(),
                            fmt::join(nodes, ", ")));
  }
  std::vector<std::string> order = order_probes(probes);
  log_info("node select: fastest = {}", order.front());
  return order;
}

}  // namespace kelvaro
