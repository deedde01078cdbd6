#pragma once

// A static HTTP server on 127.0.0.1 with fault rules, for the tests and the demo.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvaro::test {

// What the server does to a request whose path matches a rule. The steps apply in this order:
// delay, drop, status, then the body changes (corrupt, gzip, oversize, cut).
struct FaultRule {
  std::optional<int> times;               // apply to this many matching requests; none: always
  std::chrono::milliseconds delay{0};     // wait before answering
  bool drop = false;                      // close the connection without sending anything
  std::optional<int> status;              // answer this status with a short text body
  std::optional<std::size_t> corrupt_at;  // invert the bits of this body byte (if present)
  bool gzip = false;      // send the body gzip-compressed with "Content-Encoding: gzip"
  bool oversize = false;  // send a chunked body of 16 MiB + 1 bytes instead of the file
  std::optional<std::size_t> cut_after;  // announce the full length, send this many bytes, close
  bool stall = false;                    // announce the full length, then send one byte a second
};

// "times=2 delay=500 drop status=503 corrupt=10 gzip oversize cut=100 stall" (any subset, any
// order).
Result<FaultRule> parse_fault_rule(std::string_view rule);

// One answered request: path without the leading "/", status (0 when the connection was
// dropped) and the number of body bytes sent.
struct RequestRecord {
  std::string path;
  int status = 0;
  std::uint64_t bytes = 0;
};

struct TestServerOptions {
  std::filesystem::path root;  // the tree that is served
  int port = 0;                // 0: any free port
  bool https = false;          // TLS with a certificate made up at start (not trusted by anyone)
  int threads = 64;            // connections served at the same time
  std::function<void(const RequestRecord&)> on_request;  // called for every request
};

// A static HTTP/1.1 server on 127.0.0.1 over a folder, with per-path fault rules that can be
// changed while it runs and a log of the requests it answered. Serves GET and HEAD of regular
// files below the root; everything else is 404.
class TestServer {
 public:
  static Result<std::unique_ptr<TestServer>> start(TestServerOptions options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Stops accepting, ends running requests' delays and waits for the server threads.
  void stop();

  int port() const;
  // "http://127.0.0.1:{port}" or "https://..." in TLS mode.
  std::string base_url() const;
  // The PEM text of the self-signed certificate (empty without TLS).
  std::string certificate_pem() const;

  // `path` is a request path ("stable/feed-linux-x64.json", leading "/" optional); a path that
  // ends in "*" matches every path that begins with the text before it. A request takes the
  // exact rule first, else the longest matching prefix rule.
  void set_fault(std::string path, FaultRule rule);
  void clear_fault(std::string path);
  void clear_faults();

  std::vector<RequestRecord> requests() const;
  // How many requests were made for exactly this path.
  std::size_t count(std::string_view path) const;
  void clear_requests();

  struct Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvaro::test
