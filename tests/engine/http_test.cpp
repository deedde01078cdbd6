/*
 * Checks how the update client fetches a document from a list of nodes, with scripted local
 * servers standing in for them. Each test starts its nodes, sends requests through a client, then
 * compares the returned value or error text, the warnings on stderr, the recorded waits and the
 * requests each node saw. Together the tests fix the retry rule: a failed attempt moves on to the
 * next node, a wait comes only after a full round of nodes, and a 404 or other final status ends
 * the request at once. The index of the node in use belongs to the client and is shared by its
 * requests, including those made from several threads.
 */
#include "engine/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/http_test_node.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A client whose backoff only records the waits.
struct TestClient {
  // The callback keeps a pointer to this object. The mutex member makes the struct impossible to
  // copy or move, so that pointer stays good for as long as the client lives.
  explicit TestClient(std::vector<std::string> nodes)
      : client(HttpClient::create(std::move(nodes))) {
    // Returns at once instead of waiting, so a case with waits of 1, 3 and 9 seconds costs no real
    // time. The lock is there because requests may run on several threads and share this one
    // callback.
    client.set_sleep([this](std::chrono::seconds d) {
      std::lock_guard lock(mutex);
      sleeps.push_back(static_cast<int>(d.count()));
    });
  }
  HttpClient client;
  std::mutex mutex;
  std::vector<int> sleeps;
};

// A 404 is a successful result without a body, while 301, 400 and 403 are errors after a single
// attempt, with the full address in the text. A 5xx is tried four times, and its final error names
// only the path and the number of attempts, as no single node is to blame.
TEST(HttpClient, StatusesOfASingleNode) {
  struct Case {
    int code;
    std::string want;  // "body", "none" or the error text with {url} for the node
    // Requests the node must have seen: 1 shows that the status was final, 4 that every retry
    // really went out.
    std::size_t hits;
    std::vector<int> sleeps;
  };
  const std::vector<Case> cases = {
      {200, "body", 1, {}},
      {204, "", 1, {}},
      {404, "none", 1, {}},
      {403, "GET {url}/dir/doc.json: http 403", 1, {}},
      {301, "GET {url}/dir/doc.json: http 301", 1, {}},
      {400, "GET {url}/dir/doc.json: http 400", 1, {}},
      {503, "GET dir/doc.json: http 503 (after 4 attempts across 1 node(s))", 4, {1, 3, 9}},
      {500, "GET dir/doc.json: http 500 (after 4 attempts across 1 node(s))", 4, {1, 3, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Node node(status(c.code, c.code == 204 ? "" : "body"));
    TestClient t({node.url()});
    testing::internal::CaptureStderr();
    // The result has three states: an error, a value holding no body (404), and a value holding a
    // body, which may be empty (204).
    auto got = t.client.get("/dir/doc.json");
    const std::string log = testing::internal::GetCapturedStderr();
    std::string want = c.want;
    // Node ports are picked at run time, so the expected text can only be completed here; 5 is the
    // length of the placeholder.
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, node.url());
    if (c.want == "none") {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_FALSE(got->has_value());
    } else if (c.code >= 200 && c.code < 300) {
      ASSERT_TRUE(got.has_value() && got->has_value());
      EXPECT_EQ(text(**got), want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), want);
    }
    EXPECT_EQ(node.hits(), c.hits);
    EXPECT_EQ(t.sleeps, c.sleeps);
    if (c.code >= 500) {
      for (int d : {1, 3, 9}) {
        EXPECT_EQ(
            count_of(log, fmt::format("WARN | GET dir/doc.json via {}: http {}; retry in {}s\n",
                                      node.url(), c.code, d)),
            1)
            << log;
      }
      // Four attempts give three warnings, since the last failure has no retry to announce and is
      // returned as the error instead.
      EXPECT_EQ(count_of(log, "WARN"), 3);
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST(HttpClient, GetRequiredTurns404IntoAnErrorNamingThePath) {
  Node node(status(404));
  TestClient t({node.url()});
  // The leading slashes are dropped before the path is used, which is why the error below shows it
  // without them.
  auto got = t.client.get_required("///chunks/ab/ab.zst");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "GET chunks/ab/ab.zst: http 404");

  Node good(status(200, "x"));
  TestClient t2({good.url()});
  auto body = t2.client.get_required("a");
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(text(*body), "x");
}

// A body read into the memory of an earlier one holds its own bytes only, also after an attempt
// on a node that failed.
TEST(HttpClient, ABodyReadIntoAnEarlierOneHoldsOnlyItsOwnBytes) {
  Node good(status(200, "new"));
  Node empty(status(204, ""));
  const struct {
    std::vector<std::string> nodes;
    std::string want;
  } cases[] = {
      {{good.url()}, "new"},
      {{refused_url(), good.url()}, "new"},
      {{empty.url()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.nodes, " ")));
    TestClient t(c.nodes);
    // The old content is far longer than any reply, so a body that was written over it without
    // being cut to size would show trailing 'o' bytes. In the refused case the buffer must also
    // survive a failed attempt before it is filled.
    std::vector<std::uint8_t> room(100'000, 'o');
    testing::internal::CaptureStderr();
    auto got = t.client.get_required("doc", std::move(room));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(text(*got), c.want);
  }
}

TEST(HttpClient, FailsOverToTheNextNodeAndStaysThere) {
  Node b(status(200, "from b"));
  TestClient t({refused_url(), b.url()});
  testing::internal::CaptureStderr();
  auto got = t.client.get("feed.json");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value() && got->has_value()) << (got ? "none" : got.error());
  EXPECT_EQ(text(**got), "from b");
  // The port of the refusing node was not kept, so the check stops at the host part of the
  // address.
  EXPECT_EQ(count_of(log, "WARN | GET feed.json via http://127.0.0.1:"), 1) << log;
  EXPECT_EQ(count_of(log, ": network: "), 1) << log;
  EXPECT_EQ(count_of(log, "; trying next node\n"), 1) << log;
  // Index 1 is b, the second node in the list; the client remembers it after the request is over.
  EXPECT_EQ(t.client.current(), 1u);
  EXPECT_TRUE(t.sleeps.empty());

  // The next request starts at the node that answered.
  testing::internal::CaptureStderr();
  // Empty stderr shows that the refusing first node was not tried again.
  ASSERT_TRUE(t.client.get("again").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(b.paths(), (std::vector<std::string>{"/feed.json", "/again"}));
}

TEST(HttpClient, TriesEveryNodeOnceBeforeBackingOff) {
  std::mutex mutex;
  std::vector<char> order;
  // The name is captured by value because the parameter is gone once this lambda returns, whereas
  // the list and its mutex outlive the nodes declared after them.
  auto failing = [&](char name) {
    return [&, name](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      order.push_back(name);
      res.status = 502;
    };
  };
  Node a(failing('a')), b(failing('b')), c(failing('c'));
  TestClient t({a.url(), b.url(), c.url()});
  testing::internal::CaptureStderr();
  auto got = t.client.get("x");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "GET x: http 502 (after 4 attempts across 3 node(s))");
  // With three nodes the fourth attempt comes back to a, after the only wait. The failures of a
  // and b announce the next node, that of c announces the 1 s wait, and the last one becomes the
  // error.
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c', 'a'}));
  EXPECT_EQ(t.sleeps, std::vector<int>{1});
  EXPECT_EQ(count_of(log, "; trying next node\n"), 2) << log;
  EXPECT_EQ(count_of(log, fmt::format("via {}: http 502; retry in 1s\n", c.url())), 1) << log;

  // Two nodes: A, B, (1 s) A, (3 s) B. Five nodes: one attempt each, no sleep.
  order.clear();
  // A new client starts again at the first node with no recorded waits.
  TestClient two({a.url(), b.url()});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(two.client.get("x").has_value());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'a', 'b'}));
  EXPECT_EQ(two.sleeps, (std::vector<int>{1, 3}));

  order.clear();
  Node d(failing('d')), e(failing('e'));
  TestClient five({a.url(), b.url(), c.url(), d.url(), e.url()});
  testing::internal::CaptureStderr();
  auto five_got = five.client.get("x");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(five_got.has_value());
  // Four attempts are the minimum, not a cap: a longer list still gets one attempt per node.
  EXPECT_EQ(five_got.error(), "GET x: http 502 (after 5 attempts across 5 node(s))");
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_TRUE(five.sleeps.empty());
}

// A 404 counts as an answer, not as a failure of the node, so neither the failover nor the shared
// index moves.
TEST(HttpClient, A404EndsTheRequestEvenWhenAnotherNodeHasTheDocument) {
  Node a(status(404)), b(status(200));
  TestClient t({a.url(), b.url()});
  auto got = t.client.get("doc");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(b.hits(), 0u);
  EXPECT_EQ(t.client.current(), 0u);
}

TEST(HttpClient, JoinsNodeAndPathWithOneSlash) {
  Node node(status(200));
  TestClient t({node.url() + "/base//"});
  // Trailing slashes are cut from the node when the client is created and leading ones from the
  // path, so exactly one slash is left between them.
  EXPECT_EQ(t.client.nodes().front(), node.url() + "/base");
  ASSERT_TRUE(t.client.get("//stable/feed.json").has_value());
  EXPECT_EQ(node.paths(), std::vector<std::string>{"/base/stable/feed.json"});
  // An entry of only slashes becomes empty; its requests fail as transport errors.
  TestClient empty({"///"});
  EXPECT_EQ(empty.client.nodes().front(), "");
  testing::internal::CaptureStderr();
  auto got = empty.client.get("x");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("GET x: network: ")) << got.error();
}

// The limit is inclusive: a body of exactly that size is accepted, while one byte more fails the
// attempt as a body read error, which is retried like a lost connection.
TEST(HttpClient, BodyOverTheLimitIsRetriedOnTheNextNode) {
  Node big(status(200, std::string(http_body_limit + 1, 'x')));
  Node exact(status(200, std::string(http_body_limit, 'y')));
  TestClient t({big.url(), exact.url()});
  testing::internal::CaptureStderr();
  auto got = t.client.get("chunk");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->size(), http_body_limit);
  EXPECT_EQ(count_of(log, fmt::format("GET chunk via {}: read body: ", big.url())), 1) << log;
  EXPECT_EQ(t.client.current(), 1u);
}

// Uses the agent directly, so each request is a single attempt without failover or backoff. The
// overall limit is far above the low speed window, and the error text shows which of the two ended
// the transfer.
TEST(HttpAgent, AStalledNodeEndsAtTheLowSpeedLimit) {
  TempDir tmp;
  write_file(tmp / "doc", std::string(64 * 1024, 'd'));
  TestServerOptions options;
  options.root = tmp.path();
  auto server = TestServer::start(options);
  ASSERT_TRUE(server) << server.error();
  // A short window stands in for the real 15 s; a node that sends one byte a second and one
  // that sends nothing at all both fall below 1 KiB/s.
  const HttpAgent agent({.overall = std::chrono::seconds(600),
                         .connect = std::chrono::seconds(10),
                         .low_speed_time = std::chrono::seconds(1)});
  for (const char* fault : {"stall", "delay=600000"}) {
    (*server)->set_fault("doc", *parse_fault_rule(fault));
    const auto response = agent.get((*server)->base_url() + "/doc", http_body_limit);
    ASSERT_TRUE(response.error) << fault;
    EXPECT_NE(response.error->find("Operation too slow"), std::string::npos)
        << fault << ": " << *response.error;
  }
  (*server)->stop();
}

TEST(HttpClient, DroppedConnectionsAreRetriedErrors) {
  struct Case {
    std::string reply;
    std::string error_start;
  };
  // An empty reply closes the connection before any status line, which is a network error. The
  // second promises 100 bytes and sends 9, so the headers are fine and the body read fails.
  const std::vector<Case> cases = {
      {"", "GET x: network: "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", "GET x: read body: "},
  };
  for (const auto& c : cases) {
    RawNode node(c.reply);
    TestClient t({node.url()});
    testing::internal::CaptureStderr();
    auto got = t.client.get("x");
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
    EXPECT_TRUE(got.error().ends_with("(after 4 attempts across 1 node(s))")) << got.error();
    // The node hangs up after each reply, so every attempt needs a new connection and the count
    // equals the number of attempts.
    EXPECT_EQ(node.connections(), 4);
  }
}

// A failing thread may advance the index only if it still points at the node that thread used. If
// all four advanced it blindly from 0, two nodes would end at 4 mod 2 = 0. Three would end at 4
// mod 3 = 1, the right index by chance, so the bodies and hit counts are checked as well.
TEST(HttpClient, ConcurrentFailuresOnOneNodeMoveTheSharedIndexOnce) {
  // Node a holds every request until all of them have arrived, so they fail at the same
  // moment on the same index.
  constexpr int threads = 4;
  for (const std::size_t node_count : {2u, 3u}) {
    SCOPED_TRACE(node_count);
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    Node a([&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++waiting;
      arrived.notify_all();
      // The time limit keeps the test from hanging if a request never arrives; the checks on the
      // hits then fail instead.
      arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= threads; });
      res.status = 503;
    });
    Node b(status(200, "b")), c(status(200, "c"));
    std::vector<std::string> nodes = {a.url(), b.url(), c.url()};
    // Cuts the list to the nodes under test; with two, c runs but is never asked.
    nodes.resize(node_count);
    TestClient t(nodes);
    testing::internal::CaptureStderr();
    std::vector<std::string> bodies(threads);
    {
      // The threads join when this block closes, so the results are complete before they are read.
      // Each worker writes only its own element, which needs no lock.
      std::vector<std::jthread> workers;
      for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
          auto got = t.client.get("doc");
          bodies[i] = got && *got ? text(**got) : "failed";
        });
      }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.client.current(), 1u);
    EXPECT_EQ(bodies, std::vector<std::string>(threads, "b"));
    EXPECT_EQ(a.hits(), static_cast<std::size_t>(threads));
    EXPECT_EQ(b.hits(), static_cast<std::size_t>(threads));
  }
}

// Takes a plain client rather than the recording one, so this test really waits one second.
TEST(HttpClient, BacksOffForRealWithoutAnInjectedSleep) {
  std::atomic<int> calls{0};
  Node node([&](const httplib::Request&, httplib::Response& res) {
    // Only the first request gets a 503. The counter is atomic because handlers run on the
    // server's threads.
    res.status = calls++ == 0 ? 503 : 200;
    res.set_content("later", "text/plain");
  });
  HttpClient client = HttpClient::create({node.url()});
  testing::internal::CaptureStderr();
  auto got = client.get("x");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(text(**got), "later");
  EXPECT_EQ(count_of(log, "http 503; retry in 1s\n"), 1) << log;
}

TEST(HttpClient, GzipBodiesAreDecodedTransparently) {
  Node node([](const httplib::Request& req, httplib::Response& res) {
    // The only request header beyond libcurl's own is the one asking for compression.
    EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
    // A long run of one character compresses to very little, so a body handed over still
    // compressed could not pass the comparison below.
    res.set_content(std::string(100'000, 'z'), "application/json");
  });
  TestClient t({node.url()});
  auto got = t.client.get("feed.json");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(text(**got), std::string(100'000, 'z'));
}

// A failed handshake is treated like any other transport error: it is retried up to the usual four
// attempts and reported as a network failure, never as a missing document.
TEST(HttpClient, RefusesAServerWhoseCertificateIsNotTrusted) {
  const TempDir root;
  write_file(root / "stable/feed.json", "{}");
  TestServerOptions options;
  options.root = root.path();
  options.https = true;
  auto server = TestServer::start(options);
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->base_url().starts_with("https://"));

  TestClient t({(*server)->base_url()});
  testing::internal::CaptureStderr();
  auto got = t.client.get("stable/feed.json");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("GET stable/feed.json: network: ")) << got.error();
  EXPECT_TRUE(got.error().ends_with("(after 4 attempts across 1 node(s))")) << got.error();
  // The handshake failed, so no request ever reached the server.
  EXPECT_EQ((*server)->count("stable/feed.json"), 0u);
  (*server)->stop();
}

}  // namespace
}  // namespace kelvaro::test
