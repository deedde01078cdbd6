#include "tests/support/test_server.h"

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/number.h"

namespace kelvaro::test {

namespace {

// 16777217 bytes, one more than 16 MiB; the length both sent and logged for an oversize answer.
constexpr std::size_t oversize_length = 16 * 1024 * 1024 + 1;

// Requests, rule keys and count() all pass through here, so "/a/b" and "a/b" name the same entry.
// Only leading slashes go; a doubled slash further in stays and is refused by resolve().
std::string normalise(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

// The key serves only the error text, so that a rule with several numbers says which one was bad.
Result<std::size_t> parse_size(std::string_view key, std::string_view text) {
  if (auto value = parse_unsigned<std::size_t>(text)) return *value;
  return fail(fmt::format("fault rule: bad number for {}: '{}'", key, text));
}

// Owns the key on every way out of start(), early errors included; EVP_PKEY_free accepts null, so
// a failed creation needs no special case.
struct EvpKey {
  EVP_PKEY* p = nullptr;
  ~EvpKey() { EVP_PKEY_free(p); }
};
struct X509Cert {
  X509* p = nullptr;
  ~X509Cert() { X509_free(p); }
};

// A certificate for 127.0.0.1 and localhost, valid for a day, signed by its own key.
Status make_self_signed(EvpKey& key, X509Cert& cert) {
  key.p = EVP_EC_gen("P-256");
  cert.p = X509_new();
  if (key.p == nullptr || cert.p == nullptr) return fail("tls: cannot create key");
  // X.509 versions count from zero, so 2 means v3, the version that allows the extension added
  // below.
  X509_set_version(cert.p, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.p), 1);
  // Starting a minute in the past keeps the certificate valid when clocks differ slightly.
  X509_gmtime_adj(X509_getm_notBefore(cert.p), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.p), 24 * 3600);
  X509_set_pubkey(cert.p, key.p);
  X509_NAME* name = X509_get_subject_name(cert.p);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-signed, so a client can take the
  // same PEM as its trust root.
  X509_set_issuer_name(cert.p, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.p, cert.p, nullptr, nullptr, 0);
  // Clients check the host against this extension; an IP address needs an IP entry, as a DNS entry
  // would not match a connection to 127.0.0.1.
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (san == nullptr) return fail("tls: cannot add the subject alternative name");
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_add_ext(cert.p, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  if (X509_sign(cert.p, key.p, EVP_sha256()) == 0) return fail("tls: cannot sign certificate");
  return {};
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so the text is copied out before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

Result<std::string> gzip(const std::string& body) {
  z_stream z{};
  // Window bits 15 plus 16 ask zlib for a gzip header and trailer instead of the zlib format.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("gzip: init failed");
  }
  // With room for the worst case, a single deflate call with Z_FINISH can take the whole body;
  // anything but Z_STREAM_END is then an error.
  std::string out(deflateBound(&z, body.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("gzip: deflate failed");
  return out;
}

// A regular file's content; none for anything else.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  struct stat st {};
  // A folder or a missing file yields nothing, which handle() turns into a 404. stat follows
  // symbolic links, so a link to a regular file counts as one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A request path maps into the root only when none of its parts could leave it.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                             std::string_view path) {
  std::filesystem::path out = root;
  std::size_t start = 0;
  // The bound is <= so that the empty part after a trailing slash is seen too: "a/" gives "a",
  // then start is 2, equal to the size, and the empty part is refused. An empty path is refused
  // the same way.
  while (start <= path.size()) {
    // Without a further slash find() gives npos, which min() turns into the end of the path; start
    // then passes the size and the loop ends.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != part.npos ||
        part.find('\0') != part.npos) {
      return std::nullopt;
    }
    out /= std::string(part);
    start = slash + 1;
  }
  return out;
}

// Shuts down the accepted socket that serves the given peer port, so that the client sees
// the connection end before any answer (the HTTP library does not expose its sockets).
void drop_connection(int local_port, int peer_port) {
  const std::filesystem::path fds = "/proc/self/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const auto number = parse_unsigned<unsigned>(entry.path().filename().string());
    // Descriptors are ints, so a larger number is skipped before the cast.
    if (!number || *number > static_cast<unsigned>(std::numeric_limits<int>::max())) continue;
    const int fd = static_cast<int>(*number);
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // Listening sockets have no peer and drop out here, as do descriptors that are not sockets at
    // the call before.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
    // Both ports must match in this direction. When the client lives in the same process, its own
    // end shows the same two ports swapped: with server port 5000 and client port 40000, only the
    // server's end has 5000 as local. The socket is shut down, not closed, because the library
    // still owns the descriptor.
    if (ntohs(l->sin_port) == local_port && ntohs(p->sin_port) == peer_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

// Splits the rule at white space and sorts each word by whether it holds "=", so "drop=1" and a
// bare "status" are both unknown words. The first bad word fails the whole rule, a repeated key
// keeps its last value, and an empty text gives a rule that changes nothing.
Result<FaultRule> parse_fault_rule(std::string_view rule) {
  FaultRule parsed;
  std::istringstream words{std::string(rule)};
  std::string word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    const bool valued = eq != std::string::npos;
    if (!valued && key == "drop") {
      parsed.drop = true;
    } else if (!valued && key == "gzip") {
      parsed.gzip = true;
    } else if (!valued && key == "oversize") {
      parsed.oversize = true;
    } else if (!valued && key == "stall") {
      parsed.stall = true;
    } else if (valued && (key == "times" || key == "delay" || key == "status" || key == "corrupt" ||
                          key == "cut")) {
      auto number = parse_size(key, value);
      if (!number) return forward_error(number);
      if (key == "times") parsed.times = static_cast<int>(*number);
      if (key == "delay") parsed.delay = std::chrono::milliseconds(*number);
      if (key == "status") parsed.status = static_cast<int>(*number);
      if (key == "corrupt") parsed.corrupt_at = *number;
      if (key == "cut") parsed.cut_after = *number;
    } else {
      return fail(fmt::format("fault rule: unknown word '{}'", word));
    }
  }
  return parsed;
}

// The state behind TestServer. It lives on the heap at a fixed address, since the request handler
// and the listening thread hold a raw pointer to it; the thread must be joined before it is
// destroyed.
struct TestServer::Impl {
  TestServerOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string pem;
  std::atomic<bool> stopping{false};
  // Set once the accept loop has returned, so that stop() does not wait for a server that will
  // never be running.
  std::atomic<bool> listen_returned{false};

  mutable std::mutex mutex;  // guards rules and log
  std::map<std::string, FaultRule> rules;
  std::vector<RequestRecord> log;

  // The rule for this request, with its count taken.
  std::optional<FaultRule> take_rule(const std::string& path) {
    std::lock_guard lock(mutex);
    auto found = rules.find(path);
    if (found == rules.end()) {
      std::size_t best = 0;
      for (auto it = rules.begin(); it != rules.end(); ++it) {
        const std::string& key = it->first;
        // Only keys that end in "*" are prefixes; the rest were already tried by the exact lookup.
        if (key.empty() || key.back() != '*') continue;
        const std::string_view prefix(key.data(), key.size() - 1);
        // The test for no match yet lets a bare "*" win with its prefix of length 0, which is not
        // greater than best.
        if (path.starts_with(prefix) && (found == rules.end() || prefix.size() > best)) {
          found = it;
          best = prefix.size();
        }
      }
    }
    if (found == rules.end()) return std::nullopt;
    FaultRule& rule = found->second;
    if (rule.times) {
      // A used-up rule stays in the map and still hides shorter prefixes, so the request is served
      // normally. With times=2 the count goes 2, 1, 0 and the third request ends here.
      if (*rule.times <= 0) return std::nullopt;
      --*rule.times;
    }
    // Returned as a copy, so the lock is not held while the request is delayed or answered.
    return rule;
  }

  void record(RequestRecord entry) {
    {
      std::lock_guard lock(mutex);
      log.push_back(entry);
    }
    // Called outside the lock, so the callback may itself read the log. Several pool threads can
    // call it at the same time.
    if (options.on_request) options.on_request(entry);
  }

  // Waits in steps of 5 ms so that stop() can end even a long delay almost at once.
  void sleep(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs on a pool thread. The order of the branches decides which fault wins when a rule names
  // several: drop, status, oversize, then a missing file, and stall before cut.
  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::string path = normalise(req.path);
    const std::optional<FaultRule> rule = take_rule(path);
    if (rule && rule->delay.count() > 0) sleep(rule->delay);
    if (rule && rule->drop) {
      // Logged before the connection ends, so a client that has seen the drop finds the entry in
      // the log.
      record({path, 0, 0});
      drop_connection(port, req.remote_port);
      res.status = 500;
      return;
    }
    if (rule && rule->status) {
      const std::string body = fmt::format("status {}\n", *rule->status);
      res.status = *rule->status;
      res.set_content(body, "application/octet-stream");
      record({path, res.status, body.size()});
      return;
    }
    std::optional<std::string> body;
    if (auto file = resolve(options.root, path)) body = read_file(*file);
    // Checked before the missing-file case, so an oversize rule also answers 200 for a path with
    // no file.
    if (rule && rule->oversize) {
      res.status = 200;
      res.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            static const std::string block(1 << 20, 'x');
            if (offset >= oversize_length) {
              sink.done();
              return true;
            }
            // Sixteen full blocks of 1 MiB are followed by one of a single byte, because only 1 is
            // left at offset 16777216.
            const std::size_t n = std::min(block.size(), oversize_length - offset);
            return sink.write(block.data(), n);
          });
      record({path, 200, oversize_length});
      return;
    }
    if (!body) {
      res.status = 404;
      res.set_content("not found\n", "application/octet-stream");
      record({path, 404, 10});
      return;
    }
    // Done before gzip, so the client unpacks a valid stream and finds the wrong byte in the
    // content. An offset past the end changes nothing.
    if (rule && rule->corrupt_at && *rule->corrupt_at < body->size()) {
      (*body)[*rule->corrupt_at] = static_cast<char>(~(*body)[*rule->corrupt_at]);
    }
    if (rule && rule->gzip) {
      auto packed = gzip(*body);
      if (packed) {
        body = std::move(*packed);
        res.set_header("Content-Encoding", "gzip");
      }
    }
    res.status = 200;
    if (rule && rule->stall) {
      // The library calls the provider after handle() has returned, so the lambda must share
      // ownership of the body.
      auto shared = std::make_shared<std::string>(std::move(*body));
      res.set_content_provider(
          shared->size(), "application/octet-stream",
          [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (stopping) return false;
            // The first byte goes out at once and each later one after a second; stop() cuts the
            // wait short.
            if (offset > 0) sleep(std::chrono::seconds(1));
            return sink.write(shared->data() + offset, 1);
          });
      record({path, 200, 0});
      return;
    }
    // The limit counts bytes of the body as sent, so after gzip it counts compressed ones. A body
    // no longer than the limit is sent whole below.
    if (rule && rule->cut_after && *rule->cut_after < body->size()) {
      const std::size_t cut = *rule->cut_after;
      auto shared = std::make_shared<std::string>(std::move(*body));
      res.set_content_provider(
          shared->size(), "application/octet-stream",
          [shared, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= cut) return false;  // the library then closes the connection
            return sink.write(shared->data() + offset, cut - offset);
          });
      record({path, 200, cut});
      return;
    }
    // An octet-stream type keeps the library from compressing bodies on its own.
    res.set_content(std::move(*body), "application/octet-stream");
    // The body has been moved into the response, so its size is read from there.
    record({path, 200, res.body.size()});
  }
};

Result<std::unique_ptr<TestServer>> TestServer::start(TestServerOptions options) {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (impl->options.https) {
    EvpKey key;
    X509Cert cert;
    if (auto made = make_self_signed(key, cert); !made) return forward_error(made);
    impl->pem = to_pem(cert.p);
    auto server = std::make_unique<httplib::SSLServer>(cert.p, key.p);
    if (!server->is_valid()) return fail("tls: server setup failed");
    impl->server = std::move(server);
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }
  const int threads = impl->options.threads;
  // The library takes ownership of the queue and deletes it.
  impl->server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl->server->set_keep_alive_timeout(2);
  // A reply is written as header and body; without this the body of a small reply waits for
  // the client's delayed acknowledgement of the header (about 40 ms) on every request.
  impl->server->set_tcp_nodelay(true);
  Impl* raw = impl.get();
  impl->server->Get(
      ".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
  if (impl->options.port == 0) {
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
  } else if (impl->server->bind_to_port("127.0.0.1", impl->options.port)) {
    impl->port = impl->options.port;
  } else {
    impl->port = -1;
  }
  // Both ways of binding report failure as a port that is not positive; no thread has started yet,
  // so returning here needs no join.
  if (impl->port <= 0) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}", impl->options.port));
  }
  // The socket listens already, so connections made before the thread runs wait in the queue.
  impl->thread = std::thread([raw] {
    raw->server->listen_after_bind();
    raw->listen_returned = true;
  });
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestServer::~TestServer() {
  stop();
}

void TestServer::stop() {
  // A second call, such as the destructor's after an explicit stop(), finds the thread joined and
  // does nothing.
  if (!impl_->thread.joinable()) return;
  // Raised before the join, because the accept loop returns only when the pool's handlers have
  // finished.
  impl_->stopping = true;
  // The server ignores stop() until its listener runs; a stop that came first would leave it
  // listening and the join waiting forever.
  while (!impl_->server->is_running() && !impl_->listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server->stop();
  impl_->thread.join();
}

int TestServer::port() const {
  return impl_->port;
}

std::string TestServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->options.https ? "https" : "http", impl_->port);
}

std::string TestServer::certificate_pem() const {
  return impl_->pem;
}

void TestServer::set_fault(std::string path, FaultRule rule) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an existing rule for the same key whole, its remaining count included.
  impl_->rules[normalise(path)] = rule;
}

void TestServer::clear_fault(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.erase(normalise(path));
}

void TestServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
}

std::vector<RequestRecord> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can walk it while further requests are logged.
  return impl_->log;
}

std::size_t TestServer::count(std::string_view path) const {
  const std::string wanted = normalise(path);
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& entry : impl_->log) n += entry.path == wanted ? 1 : 0;
  return n;
}

void TestServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace kelvaro::test
