// static-server: serves a release tree over HTTP(S) on 127.0.0.1 with optional fault rules.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_server.h"

namespace {

constexpr const char* usage = R"(usage: static-server --root DIR [options]

Serves the files below DIR on 127.0.0.1 (GET and HEAD; anything else is 404) until it gets
SIGINT or SIGTERM. Once listening it prints the port number alone on the first line of
standard output, e.g.:  port=$(static-server --root tree | head -n1)

options:
  --root DIR          folder to serve (required)
  --port N            port to listen on; 0 (default) picks a free one
  --https             TLS with a self-signed certificate made up at start (clients refuse it)
  --fault 'PATH RULE' fault rule for a request path (repeatable); a PATH ending in '*'
                      matches every path that starts with the text before it
  --faults FILE       fault rules, one 'PATH RULE' per line ('#' starts a comment); the file
                      is read again whenever it changes, replacing all rules
  --log FILE          append one line 'PATH STATUS BYTES' per answered request
                      (STATUS 0: connection dropped)
  --help              this text

RULE is any of these words, separated by spaces:
  times=N     apply to the next N matching requests only (default: always)
  delay=MS    wait MS milliseconds before answering
  drop        close the connection without answering
  status=N    answer status N with a short text body
  corrupt=I   invert the bits of body byte I
  gzip        send the body gzip-encoded (Content-Encoding: gzip)
  oversize    send a chunked body of 16 MiB + 1 bytes instead
  cut=N       announce the full length, send N bytes, then close the connection
example:  --fault 'stable/feed-linux-x64.json status=503 times=2' --fault 'chunks/* delay=200'
)";

// One fault rule with the request path it applies to; the path keeps a trailing '*' as typed, and
// set_fault receives it that way.
struct Rule {
  std::string path;
  kelvaro::test::FaultRule rule;
};

kelvaro::Result<Rule> parse_line(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return kelvaro::fail("empty fault rule");
  const std::size_t end = line.find_first_of(" \t", start);
  Rule out{line.substr(start, end - start), {}};
  auto rule = kelvaro::test::parse_fault_rule(end == std::string::npos ? "" : line.substr(end));
  if (!rule) return kelvaro::forward_error(rule);
  out.rule = *rule;
  return out;
}

// All or nothing: the first bad line fails the whole file, so a caller never gets half of its
// rules.
kelvaro::Result<std::vector<Rule>> read_rules(const std::string& path) {
  std::ifstream in(path);
  if (!in) return kelvaro::fail("cannot read " + path);
  std::vector<Rule> rules;
  std::string line;
  while (std::getline(in, line)) {
    // The cut is made at a '#' anywhere in the line, so a path in the file cannot contain one; a
    // --fault argument can.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto rule = parse_line(line);
    if (!rule) return std::unexpected(path + ": " + rule.error());
    rules.push_back(*rule);
  }
  return rules;
}

int die(const std::string& text) {
  std::cerr << "static-server: " << text << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kelvaro::test::TestServerOptions options;
  std::vector<Rule> rules;
  std::string faults_file, log_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps i onto the value, so the loop does not read it again as an option. Null when the
    // option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help") {
      std::cout << usage;
      return 0;
    } else if (arg == "--https") {
      options.https = true;
    } else if (arg == "--root" || arg == "--port" || arg == "--fault" || arg == "--faults" ||
               arg == "--log") {
      const char* v = value();
      if (v == nullptr) return die(arg + " needs a value");
      if (arg == "--root") options.root = v;
      if (arg == "--port") options.port = std::atoi(v);
      if (arg == "--faults") faults_file = v;
      if (arg == "--log") log_file = v;
      if (arg == "--fault") {
        // Parsed at once, so a bad rule ends the program before the server starts; it is applied
        // once the server exists.
        auto rule = parse_line(v);
        if (!rule) return die(rule.error());
        rules.push_back(*rule);
      }
    } else {
      return die("unknown argument '" + arg + "' (see --help)");
    }
  }
  if (options.root.empty()) return die("--root is required (see --help)");

  // The request callback holds references to the mutex and the log, so both are declared before
  // the server and outlive it.
  std::mutex log_mutex;
  std::ofstream log;
  if (!log_file.empty()) {
    log.open(log_file, std::ios::app);
    if (!log) return die("cannot open " + log_file);
    options.on_request = [&](const kelvaro::test::RequestRecord& r) {
      std::lock_guard lock(log_mutex);
      // std::endl flushes each line, so a test reading the log while the server runs finds it
      // there.
      log << r.path << ' ' << r.status << ' ' << r.bytes << std::endl;
    };
  }

  // Signals are taken by sigwait below, so every thread must have them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask, so it must be set before the server and the watcher start. A
  // signal that arrives before sigwait stays pending and is not lost.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto started = kelvaro::test::TestServer::start(options);
  if (!started) return die(started.error());
  kelvaro::test::TestServer& server = **started;
  for (const auto& r : rules) server.set_fault(r.path, r.rule);

  // The rules file is read once before the port is printed, so that the first request a
  // client makes once it knows the port already meets the rules; then it is polled.
  struct timespec seen {};
  // No file has this size, so the first successful stat counts as a change.
  off_t seen_size = -1;
  auto reload_changed_rules = [&] {
    struct stat st {};
    // A file that cannot be examined leaves the present rules in force. The size is compared too,
    // to catch a rewrite that leaves the same time stamp.
    if (::stat(faults_file.c_str(), &st) != 0 ||
        (st.st_mtim.tv_sec == seen.tv_sec && st.st_mtim.tv_nsec == seen.tv_nsec &&
         st.st_size == seen_size)) {
      return;
    }
    // Noted before the file is read: a write during the read then shows as a new change at the
    // next poll, and a bad file is reported once instead of at each poll.
    seen = st.st_mtim;
    seen_size = st.st_size;
    // Read in full before anything is cleared, so a bad file leaves the old rules working.
    // clear_faults also drops the --fault rules, which is why they are set again, ahead of the
    // file's.
    if (auto read = read_rules(faults_file)) {
      server.clear_faults();
      for (const auto& r : rules) server.set_fault(r.path, r.rule);
      for (const auto& r : *read) server.set_fault(r.path, r.rule);
    } else {
      std::cerr << "static-server: " << read.error() << "\n";
    }
  };
  std::atomic<bool> done{false};
  // Joined by its destructor. Declared after the flag, the lambda and the server, it ends before
  // they are destroyed.
  std::jthread watcher;
  if (!faults_file.empty()) {
    reload_changed_rules();
    watcher = std::jthread([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reload_changed_rules();
      }
    });
  }

  // The flush matters: output to a pipe is buffered, and main now sleeps in sigwait, so the reader
  // would wait for the port. The message for people goes to standard error.
  std::cout << server.port() << std::endl;
  std::cerr << "static-server: serving " << options.root.string() << " at " << server.base_url()
            << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  // The watcher looks only at this flag, not at jthread's stop token; without it the join on
  // return would never end.
  done = true;
  server.stop();
  return 0;
}
