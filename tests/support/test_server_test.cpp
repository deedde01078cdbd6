/*
 * Checks the test server from outside, with libcurl as the client. Each test starts a server over
 * a fresh folder, sets fault rules on it, fetches from it and compares both what the client
 * received and what the server logged. The log can be read right after a fetch because the server
 * writes its entry before it sends the answer or drops the connection.
 */
#include "tests/support/test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

// What one transfer gave; status stays 0 when the connection ended before any answer.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string encoding;  // Content-Encoding as received
};

// Makes one request on a new handle and so on a new connection. That matters for the drop rule:
// libcurl retries a request by itself when a reused connection dies, which would add a second log
// entry.
Fetched fetch(const std::string& url, bool decode = true, const std::string& ca_pem = "") {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send dot segments as written
  // With decode, libcurl offers the encodings it knows and unpacks the body; without it the body
  // arrives as sent.
  if (decode) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        static_cast<std::string*>(user)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.encoding);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        const std::string line(data, n);
        // The name with its colon is 17 characters and a space follows, so the value starts at 18:
        // for "Content-Encoding: gzip" the carriage return is at 22, leaving 4 characters.
        if (line.rfind("Content-Encoding:", 0) == 0) {
          *static_cast<std::string*>(user) = line.substr(18, line.find('\r') - 18);
        }
        return n;
      });
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repeating alphabet makes 5000 bytes, longer than the offsets used by the cut and corrupt
    // rules, and a shifted or shortened body would not compare equal.
    for (int i = 0; i < 5000; ++i) content_ += static_cast<char>('a' + i % 26);
    write_file(root_ / "stable/feed.json", content_);
    write_file(root_ / "chunks/ab/ab01.zst", "chunk one");
    write_file(root_ / "chunks/ab/ab02.zst", "chunk two");
  }
  // Stops the server while the folder it serves still exists.
  void TearDown() override { server_.reset(); }
  TestServer& start(bool https = false) {
    TestServerOptions options;
    options.root = root_;
    options.https = https;
    auto started = TestServer::start(options);
    EXPECT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    return *server_;
  }
  std::string url(const std::string& path) { return server_->base_url() + "/" + path; }

  TempDir tmp_;
  // Refers into tmp_, which must therefore be declared before it.
  const std::filesystem::path& root_ = tmp_.path();
  std::string content_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(TestServerTest, ServesFilesBelowTheRootAndLogsRequests) {
  TestServer& server = start();
  EXPECT_GT(server.port(), 0);
  const Fetched ok = fetch(url("stable/feed.json"));
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, content_);
  // In turn a missing file, a folder, a ".." part that would lead back to an existing file, an
  // empty part, and dots that the library has decoded by the time the path is checked.
  for (const char* path : {"stable/missing.json", "stable", "stable/../stable/feed.json",
                           "stable//feed.json", "%2e%2e/%2e%2e/etc/passwd"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetch(url(path)).status, 404);
  }
  const auto log = server.requests();
  // One good request and five refused ones; a 404 is logged like any other answer.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].path, "stable/feed.json");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].bytes, content_.size());
  EXPECT_EQ(log[1].path, "stable/missing.json");
  EXPECT_EQ(log[1].status, 404);
  EXPECT_EQ(server.count("/stable/feed.json"), 1u);
  EXPECT_EQ(server.count("chunks/ab/ab01.zst"), 0u);
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TestServerTest, EachFaultRuleActsAsDescribed) {
  TestServer& server = start();
  std::string corrupted = content_;
  // Byte 7 is 'h', 0x68, which becomes 0x97.
  corrupted[7] = static_cast<char>(~corrupted[7]);
  const struct {
    const char* rule_text;
    bool decode;
    CURLcode code;
    long status;
    // Zero means that the size is not compared; the same goes for logged_bytes, as the gzip length
    // depends on zlib.
    std::size_t body_size;
    std::string body;  // empty: not compared
    std::string encoding;
    std::uint64_t logged_bytes;
  } cases[] = {
      {"status=503", true, CURLE_OK, 503, 11, "status 503\n", "", 11},
      {"drop", true, CURLE_GOT_NOTHING, 0, 0, "", "", 0},
      {"cut=100", true, CURLE_PARTIAL_FILE, 200, 100, content_.substr(0, 100), "", 100},
      {"corrupt=7", true, CURLE_OK, 200, content_.size(), corrupted, "", content_.size()},
      {"oversize", true, CURLE_OK, 200, 16 * 1024 * 1024 + 1, "", "", 16 * 1024 * 1024 + 1},
      {"gzip", true, CURLE_OK, 200, content_.size(), content_, "gzip", 0},
      {"gzip", false, CURLE_OK, 200, 0, "", "gzip", 0},
      {"delay=150", true, CURLE_OK, 200, content_.size(), content_, "", content_.size()},
  };
  // The cases share one server and path: set_fault replaces the rule of the case before, and
  // clearing the log leaves exactly one entry to check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule_text);
    auto rule = parse_fault_rule(c.rule_text);
    ASSERT_TRUE(rule.has_value()) << rule.error();
    server.set_fault("stable/feed.json", *rule);
    server.clear_requests();
    const auto begin = std::chrono::steady_clock::now();
    const Fetched got = fetch(url("stable/feed.json"), c.decode);
    // Only a lower bound, so a slow machine cannot fail it; rules without a delay compare with
    // zero.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, rule->delay);
    EXPECT_EQ(got.code, c.code) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, c.status);
    if (c.body_size > 0) {
      EXPECT_EQ(got.body.size(), c.body_size);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body);
    }
    EXPECT_EQ(got.encoding, c.encoding);
    if (!c.decode) {
      ASSERT_GE(got.body.size(), 2u);  // raw gzip member
      EXPECT_EQ(static_cast<unsigned char>(got.body[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(got.body[1]), 0x8b);
    }
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // A dropped request is logged with status 0.
    EXPECT_EQ(log[0].status, c.code == CURLE_GOT_NOTHING ? 0 : c.status);
    if (c.logged_bytes > 0) {
      EXPECT_EQ(log[0].bytes, c.logged_bytes);
    }
  }
  // Other paths are untouched by the rule.
  EXPECT_EQ(fetch(url("chunks/ab/ab01.zst")).body, "chunk one");
}

TEST_F(TestServerTest, RulesCountDownMatchPrefixesAndChangeWhileRunning) {
  TestServer& server = start();
  server.set_fault("/stable/feed.json", *parse_fault_rule("status=500 times=2"));
  EXPECT_EQ(fetch(url("stable/feed.json")).status, 500);
  EXPECT_EQ(fetch(url("stable/feed.json")).status, 500);
  // The count is used up by the two requests before, so the file is served again.
  EXPECT_EQ(fetch(url("stable/feed.json")).status, 200);

  server.set_fault("chunks/*", *parse_fault_rule("status=404"));
  // This exact rule must win over the prefix rule set just above, or the fetch below would give a
  // 404.
  server.set_fault("chunks/ab/ab02.zst", *parse_fault_rule("corrupt=0"));
  EXPECT_EQ(fetch(url("chunks/ab/ab01.zst")).status, 404);
  // The first byte, 'c' or 0x63, comes back inverted as 0x9c.
  EXPECT_EQ(fetch(url("chunks/ab/ab02.zst")).body,
            "\x9c"
            "hunk two");
  server.clear_fault("chunks/*");
  EXPECT_EQ(fetch(url("chunks/ab/ab01.zst")).body, "chunk one");
  server.clear_faults();
  EXPECT_EQ(fetch(url("chunks/ab/ab02.zst")).body, "chunk two");

  // A number left out, one that is not a number, a negative one, an unknown word, and a flag given
  // a value.
  for (const char* bad : {"status=", "times=x", "delay=-1", "explode", "drop=1"}) {
    EXPECT_FALSE(parse_fault_rule(bad).has_value()) << bad;
  }
}

TEST_F(TestServerTest, HttpsUsesACertificateNobodyTrusts) {
  TestServer& server = start(true);
  EXPECT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));
  // libcurl verifies the peer by default and finds no known issuer for the certificate.
  EXPECT_EQ(fetch(url("stable/feed.json")).code, CURLE_PEER_FAILED_VERIFICATION);
  // The same certificate now serves as its own trust root, and its address entry matches
  // 127.0.0.1.
  const Fetched trusted = fetch(url("stable/feed.json"), true, server.certificate_pem());
  EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.body, content_);
}

TEST_F(TestServerTest, ServesManyConnectionsAtOnceAndStopsDuringADelay) {
  TestServer& server = start();
  std::atomic<int> good{0};
  {
    // The threads join when this scope ends, so the counts below are read after the last fetch.
    std::vector<std::jthread> clients;
    for (int t = 0; t < 32; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          const Fetched got = fetch(url("stable/feed.json"));
          if (got.code == CURLE_OK && got.body == content_) ++good;
        }
      });
    }
  }
  // 32 clients with 5 requests each; a fetch counts only if its body is complete and unchanged.
  EXPECT_EQ(good, 160);
  EXPECT_EQ(server.count("stable/feed.json"), 160u);

  server.set_fault("stable/feed.json", *parse_fault_rule("delay=600000"));
  // The result is not checked; the request only has to be waiting in its ten-minute delay when
  // stop() is called.
  std::jthread slow([&] { fetch(url("stable/feed.json")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the request arrive
  server.stop();                                               // must not wait out the delay
}

}  // namespace
}  // namespace kelvaro::test
