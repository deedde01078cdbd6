/*
 * Checks how update nodes are probed and ranked, using local HTTP servers in place of real nodes.
 * A node that answers 200 ranks by its latency, a 404 comes after those, and other statuses,
 * refused connections and timeouts come last, with the configured order kept inside the last two
 * groups. Handlers block on a Gate to be slow or to hang, and select_quietly() captures the log so
 * that the line naming the chosen node can be checked with the result.
 */
#include "engine/nodes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/http_test_node.h"

namespace kelvaro::test {
namespace {

// Holds requests until released, so a node can be slow or hang without the test sleeping.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns once the gate opens or the limit is over, whichever comes first. Testing open_ in the
  // predicate covers spurious wake-ups and a gate opened before the wait began.
  void wait_at_most(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_ and never set back, so waits that start after open() return at once.
  bool open_ = false;
};

// Runs select_nodes() for one fixed channel and platform while stderr is captured. The capture
// ends before returning, because GoogleTest allows one stderr capture at a time, and the log is
// handed over for failed selections too.
Result<std::vector<std::string>> select_quietly(const std::vector<std::string>& nodes,
                                                std::string* log = nullptr) {
  testing::internal::CaptureStderr();
  auto order = select_nodes(nodes, "stable", "linux-x64");
  const std::string captured = testing::internal::GetCapturedStderr();
  if (log != nullptr) *log = captured;
  return order;
}

TEST(SelectNodes, OrdersByLatencyThenNotFoundThenFailed) {
  Gate gate;
  Node slow([&](const httplib::Request&, httplib::Response& res) {
    // Nobody opens the gate during the selection, so this answer takes the full 800 ms and the
    // order against the fast node does not depend on chance.
    gate.wait_at_most(std::chrono::milliseconds(800));
    res.set_content("{}", "application/json");
  });
  Node fast(status(200));
  const std::string dead = refused_url();
  // The slow node is configured first, so returning the configured order unchanged would fail the
  // test.
  const std::vector<std::string> nodes = {slow.url(), fast.url() + "//", dead};
  std::string log;
  auto order = select_quietly(nodes, &log);
  ASSERT_TRUE(order.has_value()) << order.error();
  // The trailing slashes are dropped for the probe but kept in the answer.
  EXPECT_EQ(*order, (std::vector<std::string>{fast.url() + "//", slow.url(), dead}));
  // Exactly one request, with a single slash before the channel: the "//" at the end of the
  // configured URL did not reach the path.
  EXPECT_EQ(fast.paths(), std::vector<std::string>{"/stable/feed-linux-x64.json"});
  // Comparison starts after the first separator, which leaves out the text that the logger puts in
  // front of the level.
  EXPECT_EQ(log.substr(log.find(" | ") + 3),
            fmt::format("INFO | node select: fastest = {}//\n", fast.url()));
}

// For {500, 404, 403, 404} the two 404 nodes, 1 and 3, move to the front and the others, 0 and 2,
// follow, each pair in configured order. A 302 ranks with the failures, behind a 404.
TEST(SelectNodes, GroupsNotFoundBeforeOtherStatusesInConfiguredOrder) {
  struct Case {
    std::vector<int> statuses;  // 0: connection refused
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {{404, 404, 404}, {0, 1, 2}},
      {{500, 404, 403, 404}, {1, 3, 0, 2}},
      {{0, 503, 200}, {2, 0, 1}},
      {{302, 404}, {1, 0}},
  };
  for (const auto& c : cases) {
    // Held by pointer so that a growing vector does not move a server that is already running.
    std::vector<std::unique_ptr<Node>> servers;
    std::vector<std::string> nodes;
    for (int code : c.statuses) {
      if (code == 0) {
        nodes.push_back(refused_url());
      } else {
        servers.push_back(std::make_unique<Node>(status(code)));
        nodes.push_back(servers.back()->url());
      }
    }
    std::string log;
    auto order = select_quietly(nodes, &log);
    ASSERT_TRUE(order.has_value()) << order.error();
    std::vector<std::string> want;
    for (std::size_t i : c.want) want.push_back(nodes[i]);
    EXPECT_EQ(*order, want);
    // The first node is logged as fastest even when none answered 200, as in the row of three
    // 404s.
    EXPECT_NE(log.find(fmt::format("node select: fastest = {}\n", want.front())), std::string::npos)
        << log;
  }
}

// A 403 is an answer, yet it counts as failed just like a refused connection. Without a single 200
// or 404 the selection fails, and the error lists the nodes as configured, trailing slash
// included.
TEST(SelectNodes, FailsWhenNoNodeResponds) {
  Node forbidden(status(403));
  const std::vector<std::string> nodes = {refused_url() + "/", forbidden.url()};
  std::string log;
  auto order = select_quietly(nodes, &log);
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error(),
            fmt::format("no update node responded (tried 2): {}, {}", nodes[0], nodes[1]));
  EXPECT_EQ(log, "");
}

TEST(SelectNodes, JudgesTheHeadAloneAndGivesUpAtTheProbeLimit) {
  // One node sends its head at once and then never finishes the body; one never sends a
  // head. Reading the body would fail the first; the second must count as failed, behind
  // a node that answered 404, and the call returns once the 8 s limit is over.
  Gate gate;
  Node hung([&](const httplib::Request&, httplib::Response& res) {
    // Far longer than the probe limit, so the client has to give up first.
    gate.wait_at_most(std::chrono::seconds(30));
    res.set_content("{}", "application/json");
  });
  Node endless([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      gate.wait_at_most(std::chrono::seconds(30));
      return false;
    });
  });
  Node missing(status(404));
  auto order = select_quietly({hung.url(), endless.url(), missing.url()});
  // Lets both handlers finish now instead of holding their servers for the rest of the 30 s.
  gate.open();
  ASSERT_TRUE(order.has_value()) << order.error();
  EXPECT_EQ(*order, (std::vector<std::string>{endless.url(), missing.url(), hung.url()}));
}

TEST(ProbeNode, KeepsTheNodeTextAndTellsTheOutcome) {
  Node ok(status(200)), missing(status(404)), broken(status(500));
  const HttpAgent agent(probe_limits);
  // The first argument is only carried through to the result; the request goes to the URL in the
  // second.
  const NodeProbe reachable = probe_node("any text/", ok.url() + "/x", agent);
  EXPECT_EQ(reachable.node, "any text/");
  ASSERT_TRUE(std::holds_alternative<ProbeOutcome::Reachable>(reachable.outcome.value));
  EXPECT_GT(std::get<ProbeOutcome::Reachable>(reachable.outcome.value).latency,
            std::chrono::nanoseconds(0));
  EXPECT_TRUE(std::holds_alternative<ProbeOutcome::NotFound>(
      probe_node("m", missing.url() + "/x", agent).outcome.value));
  EXPECT_TRUE(std::holds_alternative<ProbeOutcome::Failed>(
      probe_node("b", broken.url() + "/x", agent).outcome.value));
  EXPECT_TRUE(std::holds_alternative<ProbeOutcome::Failed>(
      probe_node("d", refused_url() + "/x", agent).outcome.value));
}

}  // namespace
}  // namespace kelvaro::test
