/*
 * Sends HTTP GET requests through libcurl and retries them over a list of update nodes. HttpAgent
 * makes one request with a fresh handle, whose callbacks fill a sink on the caller's stack, and
 * reports status, body and error without judging them. HttpClient decides from these whether to
 * return, fail, or try again on another node or after a pause. Threads may share one client: the
 * index of the current node is atomic, and the agent's handles use one common cache. A caller's
 * buffer travels through the attempts, so its memory is used again.
 */
#include "engine/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"

namespace kelvaro {
namespace {

// libcurl's global set-up is not thread-safe, so it runs once, before the first handle.
void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

long response_code(CURL* handle) {
  // Stays 0 when no response arrived, which the callers take as a network failure.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string curl_error_text(CURLcode code, const char* errbuf) {
  // libcurl does not fill the buffer for every error; the general text of the code stands in then.
  if (errbuf[0] != '\0') {
    std::string text(errbuf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Collects a 2xx body under the size limit; any other body is read and dropped, also under
// the limit, so an endless error page cannot hold a request for its whole time limit.
struct BodySink {
  CURL* handle = nullptr;
  std::size_t limit = 0;
  std::vector<std::uint8_t>* body = nullptr;
  // Unset until the first block of the body, then fixed for the rest of the transfer.
  std::optional<bool> keep;
  std::size_t discarded = 0;
  bool too_large = false;
};

// libcurl ends the transfer with a write error when the callback takes fewer bytes than it was
// given, so returning 0 is how a body is cut off.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (!sink.keep) {
    sink.keep = is_success(response_code(sink.handle));
    // The whole body in one allocation when the server says how long it is, instead of a
    // buffer that grows (and is copied) again and again.
    curl_off_t length = -1;
    // The announced length only sizes the allocation. One above the limit reserves nothing, and
    // the limit itself is enforced below on the bytes that arrive.
    if (*sink.keep &&
        curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && static_cast<std::uint64_t>(length) <= sink.limit) {
      sink.body->reserve(static_cast<std::size_t>(length));
    }
  }
  if (!*sink.keep) {
    sink.discarded += n;
    return sink.discarded > sink.limit ? 0 : n;
  }
  // The body never grows past the limit, so the subtraction cannot wrap, while adding `n` to the
  // size could. With a limit of 10 and 7 bytes held, a block of 3 fits and one of 4 is refused.
  if (n > sink.limit - sink.body->size()) {
    sink.too_large = true;
    return 0;
  }
  sink.body->insert(sink.body->end(), data, data + n);
  return n;
}

struct HeadSink {
  CURL* handle = nullptr;
  std::optional<long> status;
  std::chrono::steady_clock::time_point completed;
};

// Ends the transfer at the blank line that closes the final (non-1xx) response head.
std::size_t read_head(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<HeadSink*>(user);
  const std::size_t n = size * count;
  // libcurl passes one header line per call with its line ending, so the line that ends a head is
  // just that ending.
  const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (blank) {
    const long status = response_code(sink.handle);
    // An interim head has its own blank line: after a 103 the transfer goes on, and the blank line
    // of the 200 that follows ends it.
    if (status < 100 || status >= 200) {
      sink.status = status;
      sink.completed = std::chrono::steady_clock::now();
      return 0;
    }
  }
  return n;
}

std::size_t refuse_body(char*, std::size_t, std::size_t, void*) {
  return 0;
}

}  // namespace

// Caches that outlive single requests, so that a new handle can use a connection, DNS result or
// TLS session an earlier one left. libcurl asks for locks by kind of data, hence one mutex for
// each kind.
struct HttpAgent::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The kind of access is ignored: readers take the mutex exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Share() {
    handle = curl_share_init();
    if (handle == nullptr) return;  // requests then run unshared, which still works
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // The callbacks get this address back, so a Share must stay where it was built; it cannot be
    // copied, and HttpAgent holds it by pointer.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    // libcurl refuses to free a share that a handle still uses. The handles live only inside get
    // and get_head, so none may be running when the agent is destroyed.
    if (handle != nullptr) curl_share_cleanup(handle);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
};

HttpAgent::HttpAgent(Limits limits) : limits_(limits) {
  ensure_curl_global_init();
  share_ = std::make_unique<Share>();
}

HttpAgent::~HttpAgent() = default;

namespace {

// Settings common to every request; everything else stays at libcurl's default (proxies from
// the environment, no headers of our own).
EasyHandle new_request(const std::string& url, CURLSH* share, HttpAgent::Limits limits,
                       char* errbuf) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  // Keeps libcurl from using signals for its timeouts, which would act on the whole process while
  // several threads make requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits.overall).count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits.connect).count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status reaches the caller, and HttpClient::get treats it
  // as a final failure.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl keeps this pointer, unlike the URL, which it copies. The buffer must outlive the
  // handle, so callers declare it first.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  return handle;
}

}  // namespace

HttpAgent::Response HttpAgent::get(const std::string& url, std::size_t body_limit,
                                   std::vector<std::uint8_t> room) const {
  Response response;
  response.body = std::move(room);
  // Drops the old bytes but keeps their memory for the new body.
  response.body.clear();
  char errbuf[CURL_ERROR_SIZE] = {};
  EasyHandle handle = new_request(url, share_->handle, limits_, errbuf);
  if (!handle) {
    response.error = "cannot create a request handle";
    return response;
  }
  BodySink sink;
  sink.handle = handle.get();
  sink.limit = body_limit;
  sink.body = &response.body;
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(handle.get());
  response.status = response_code(handle.get());
  // The order of the cases matters. No status means that no response came; a status outside 2xx is
  // reported without an error text, even if its body was cut off; and too_large is asked before
  // the code, because the sink's refusal also makes the transfer fail. In each case the body is
  // emptied.
  if (response.status == 0) {
    response.body.clear();
    response.error = curl_error_text(code, errbuf);
  } else if (!is_success(response.status)) {
    response.body.clear();
  } else if (sink.too_large) {
    response.body.clear();
    response.error = fmt::format("response body exceeds the limit of {} bytes", body_limit);
  } else if (code != CURLE_OK) {
    response.body.clear();
    response.error = curl_error_text(code, errbuf);
  }
  return response;
}

// Makes a normal GET and stops it once the final head is complete, so the body is not downloaded.
// An empty Head means that no such head arrived.
HttpAgent::Head HttpAgent::get_head(const std::string& url) const {
  char errbuf[CURL_ERROR_SIZE] = {};
  EasyHandle handle = new_request(url, share_->handle, limits_, errbuf);
  if (!handle) return {};
  HeadSink sink;
  sink.handle = handle.get();
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &read_head);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &refuse_body);
  // The result is ignored because read_head ends a successful request by failing the transfer;
  // whether sink.status is set tells the outcome.
  curl_easy_perform(handle.get());
  if (!sink.status) return {};
  return {.status = *sink.status, .completed = sink.completed};
}

std::string_view strip_leading_slashes(std::string_view text) {
  const auto start = text.find_first_not_of('/');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// "node//" becomes "node": the last other character is at index 3, so 4 are kept. Text of slashes
// alone becomes empty.
std::string_view strip_trailing_slashes(std::string_view text) {
  const auto end = text.find_last_not_of('/');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

HttpClient::HttpClient(std::vector<std::string> nodes, std::unique_ptr<HttpAgent> agent)
    : nodes_(std::move(nodes)),
      agent_(std::move(agent)),
      sleep_([](std::chrono::seconds d) { std::this_thread::sleep_for(d); }) {}

HttpClient HttpClient::create(std::vector<std::string> nodes) {
  // get joins node and path with a slash of its own, so none may be left here.
  for (auto& node : nodes) node = std::string(strip_trailing_slashes(node));
  auto agent = std::make_unique<HttpAgent>(
      HttpAgent::Limits{.overall = std::chrono::seconds(120), .connect = std::chrono::seconds(10)});
  return HttpClient(std::move(nodes), std::move(agent));
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      agent_(std::move(other.agent_)),
      current_(other.current_.load()),
      sleep_(std::move(other.sleep_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  nodes_ = std::move(other.nodes_);
  agent_ = std::move(other.agent_);
  current_.store(other.current_.load());
  sleep_ = std::move(other.sleep_);
  return *this;
}

Result<std::optional<std::vector<std::uint8_t>>> HttpClient::get(
    std::string_view path, std::vector<std::uint8_t> room) const {
  const std::string_view p = strip_leading_slashes(path);
  const std::size_t n = nodes_.size();
  if (n == 0) return fail(fmt::format("GET {}: no update node configured", p));
  // At least four attempts, and at least as many as there are nodes: 1 node gives 4, 6 nodes give
  // 6.
  const std::size_t attempts = std::max<std::size_t>(n, 4);
  std::string last_error;
  for (std::size_t k = 0;; ++k) {
    // Read anew for each attempt, since a failure in another thread may have moved it. It stays
    // where it is after a success, so later requests start at a node that last worked.
    const std::size_t i = current_.load() % n;
    const std::string& node = nodes_[i];
    const std::string url = fmt::format("{}/{}", node, p);
    HttpAgent::Response response = agent_->get(url, http_body_limit, std::move(room));
    if (response.status == 0) {
      last_error = fmt::format("network: {}", response.error.value_or("unknown error"));
    } else if (is_success(response.status)) {
      if (!response.error) return std::optional(std::move(response.body));
      last_error = fmt::format("read body: {}", *response.error);
    } else if (response.status == 404) {
      // A 404 counts as an answer, so the other nodes are not asked.
      return std::nullopt;
    } else if (response.status >= 500 && response.status <= 599) {
      last_error = fmt::format("http {}", response.status);
    } else {
      // Other statuses, such as 403, also end the request at once; only network failures, broken
      // 2xx bodies and 5xx are tried again.
      return fail(fmt::format("GET {}: http {}", url, response.status));
    }

    room = std::move(response.body);
    // Checked before the node change and the pause, so the last failure returns without waiting.
    if (k == attempts - 1) {
      return fail(fmt::format("GET {}: {} (after {} attempts across {} node(s))", p, last_error,
                              attempts, n));
    }
    if (n >= 2) {
      // Only the request that failed on the index it read moves it, so concurrent failures on
      // one node move the shared index once.
      std::size_t expected = i;
      // With three nodes and two requests failing on node 0, the first swaps 0 for 1; the second
      // still expects 0, finds 1 and leaves it, so node 1 is not skipped.
      current_.compare_exchange_strong(expected, (i + 1) % n);
    }
    const std::size_t next = k + 1;
    if (next < n) {
      log_warn("GET {} via {}: {}; trying next node", p, node, last_error);
    } else {
      static constexpr std::array<int, 3> backoff = {1, 3, 9};
      // Pauses begin once there were as many attempts as nodes. One node waits 1, 3 and 9 seconds
      // between its four attempts; two nodes wait 1 and 3 after the second and third; four or more
      // never wait.
      const int d = backoff[std::min<std::size_t>(next - n, 2)];
      log_warn("GET {} via {}: {}; retry in {}s", p, node, last_error, d);
      sleep_(std::chrono::seconds(d));
    }
  }
}

Result<std::vector<std::uint8_t>> HttpClient::get_required(std::string_view path,
                                                           std::vector<std::uint8_t> room) const {
  auto body = get(path, std::move(room));
  if (!body) return forward_error(body);
  // For callers to whom a missing document is a failure, the empty result of a 404 becomes an
  // error.
  if (!*body) return fail(fmt::format("GET {}: http 404", strip_leading_slashes(path)));
  return std::move(**body);
}

}  // namespace kelvaro
