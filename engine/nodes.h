#pragma once

// Ordering the update nodes by a parallel probe.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/http.h"

namespace kelvaro {

// What probing one node found.
struct ProbeOutcome {
  // Answered 2xx; latency from sending the GET to the end of the response head.
  struct Reachable {
    std::chrono::steady_clock::duration latency;
  };
  // Answered 404: up, but without this channel's feed.
  struct NotFound {};
  // No response, any other status, or no result.
  struct Failed {};

  std::variant<Reachable, NotFound, Failed> value = Failed{};
};

struct NodeProbe {
  std::string node;  // as passed in, not trimmed
  ProbeOutcome outcome;
};

// Time limits of the probe agent, shorter than the main client's.
inline constexpr HttpAgent::Limits probe_limits{.overall = std::chrono::seconds(8),
                                                .connect = std::chrono::seconds(5)};

// Probes one node with a GET of `url`, judged by the response head alone.
NodeProbe probe_node(std::string node, const std::string& url, const HttpAgent& agent);

// Probes every node at once with a GET of the channel's feed and gives all of them back,
// fastest 2xx first (stable by latency), then the 404 nodes, then the failed ones, each group
// in the given order. Fails only when every probe failed.
Result<std::vector<std::string>> select_nodes(const std::vector<std::string>& nodes,
                                              std::string_view channel, std::string_view platform);

}  // namespace kelvaro
