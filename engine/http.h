#pragma once

// The HTTP client of the update service: one shared agent and failover across nodes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvaro {

// Largest response body any request reads: 16 MiB.
inline constexpr std::size_t http_body_limit = 16'777'216;

// One libcurl "agent": a share handle that pools connections, DNS answers and TLS sessions
// between every request and thread that uses it, plus the time limits of its requests. TLS
// peer and host verification are always on, against the system trust store; only http and
// https are allowed, also for redirects, which are not followed.
class HttpAgent {
 public:
  struct Limits {
    std::chrono::seconds overall;
    std::chrono::seconds connect;
    // A transfer slower than `low_speed_bytes` per second for this long ends as a transport
    // error, so a node that stalls costs seconds instead of the whole time limit.
    std::chrono::seconds low_speed_time{15};
    long low_speed_bytes = 1024;
  };

  // What one GET gave. `status` is 0 when no response head arrived; then `error` holds the
  // transport error. With a status, `error` is set only when reading a 2xx body failed.
  struct Response {
    long status = 0;
    std::vector<std::uint8_t> body;
    std::optional<std::string> error;
  };

  explicit HttpAgent(Limits limits);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one GET. The body of a 2xx response is read to its end under `body_limit` bytes,
  // into `room` (emptied first: its memory serves again, see HttpClient::get); other bodies
  // are discarded. Safe to call from several threads at once.
  Response get(const std::string& url, std::size_t body_limit,
               std::vector<std::uint8_t> room = {}) const;

  // Sends one GET and stops as soon as the response head is complete, without reading the
  // body. Gives the status (0 when none arrived) and when the head was complete.
  struct Head {
    long status = 0;
    std::chrono::steady_clock::time_point completed;
  };
  Head get_head(const std::string& url) const;

 private:
  struct Share;
  Limits limits_;
  std::unique_ptr<Share> share_;
};

// The one way to talk to the update service: a GET by relative path, tried across the
// equivalent nodes with failover and backoff. Shared by reference between threads.
class HttpClient {
 public:
  // Waits between retry rounds; replaceable so tests need not wait for real.
  using Sleep = std::function<void(std::chrono::seconds)>;

  // Removes every trailing "/" of each node and starts at node 0. Cannot fail.
  static HttpClient create(std::vector<std::string> nodes);

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;

  // One logical GET of `path` (leading "/" removed): the body of a 2xx answer, none when a
  // node answers 404, or an error text. The body is read into `room`, a body that an earlier
  // GET gave and the caller is done with: a caller that fetches one object after another thus
  // keeps one allocation, where a new one for each would scatter the freed ones over the heap.
  Result<std::optional<std::vector<std::uint8_t>>> get(std::string_view path,
                                                       std::vector<std::uint8_t> room = {}) const;

  // get(), with a 404 turned into the error "GET {path}: http 404".
  Result<std::vector<std::uint8_t>> get_required(std::string_view path,
                                                 std::vector<std::uint8_t> room = {}) const;

  const std::vector<std::string>& nodes() const { return nodes_; }
  // Index of the node the next request starts at.
  std::size_t current() const { return current_.load(); }

  void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

 private:
  HttpClient(std::vector<std::string> nodes, std::unique_ptr<HttpAgent> agent);

  std::vector<std::string> nodes_;
  std::unique_ptr<HttpAgent> agent_;
  mutable std::atomic<std::size_t> current_{0};
  Sleep sleep_;
};

// `text` without its leading "/" characters.
std::string_view strip_leading_slashes(std::string_view text);
// `text` without its trailing "/" characters.
std::string_view strip_trailing_slashes(std::string_view text);

}  // namespace kelvaro
