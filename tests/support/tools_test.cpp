// The command-line tools as end-to-end tests and the demo run them.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "format/model.h"
#include "format/signature.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// The holder owns both members: the process has to be reaped with wait_exit and the descriptor
// closed by hand, since there is no destructor. The -1 values are what spawn gives when it can't
// make a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
};

// Starts args[0] with its standard output tied to a pipe. execv does not search PATH, so args[0]
// has to be a path; when the program can't be started the child ends with 127, which wait_exit
// then reports.
Child spawn(std::vector<std::string> args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // execv wants writable char pointers and a closing null. The pointers lead into the strings of
    // args, which stay alive in the child until its image is replaced.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has given up its own write end by now. If it kept it, a read would never see the
  // end of the output and run() would hang.
  return {pid, pipe_fds[0]};
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. End of file
// or an error ends the line too, so an empty result can mean that the process ended without
// printing.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Blocks until the process ends. A process killed by a signal has no exit code and gives -1, which
// no normal exit can give.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command to its end; gives (exit code, standard output).
std::pair<int, std::string> run(std::vector<std::string> args) {
  Child child = spawn(std::move(args));
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(child.out, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(child.out);
  // The wait comes after the output has been read to its end: a child that filled the pipe would
  // otherwise block in its write and never exit.
  return {wait_exit(child.pid), out};
}

// Gives 0 when the transfer itself fails, so a refused connection can't pass for an HTTP answer.
// The answer is appended to body, so a caller that reuses a string has to clear it first.
long http_status(const std::string& url, std::string* body = nullptr) {
  CURL* curl = curl_easy_init();
  std::string sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body ? body : &sink);
  // curl_easy_setopt is variadic, so the plus sign turns the lambda into the plain function
  // pointer it expects. Returning less than n would make libcurl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        static_cast<std::string*>(user)->append(data, n);
        return n;
      });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

TEST(Tools, PublishAndServeARelease) {
  const TempDir dir;
  write_file(dir / "source/kelvaro", "binary");
  const std::string key = (dir / "key.pem").string(), tree = (dir / "tree").string();
  const std::string builder = KELVARO_RELEASE_BUILDER_PATH;

  auto [code, public_key] = run({builder, "keygen", "--key", key});
  ASSERT_EQ(code, 0);
  // Drops the newline after the printed key, leaving 64 characters; the pubkey check below adds it
  // back.
  public_key.pop_back();
  EXPECT_EQ(public_key.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // Of the mode, the mask keeps the nine permission bits: only the owner may read and write the
  // key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(run({builder, "pubkey", "--key", key}).second, public_key + "\n");
  auto published = run({builder, "publish", "--key", key, "--source", (dir / "source").string(),
                        "--out", tree, "--build", "3", "--version", "1.0.3", "--channel", "beta"});
  ASSERT_EQ(published.first, 0);
  EXPECT_EQ(published.second, "beta/manifest-3-linux-x64.json\n");
  const std::string feed = read_file(dir / "tree/beta/feed-linux-x64.json");
  EXPECT_TRUE(
      verify_signature({public_key}, feed, read_file(dir / "tree/beta/feed-linux-x64.json.sig")));
  EXPECT_EQ(run({builder, "feed", "--key", key, "--out", tree, "--channel", "beta"}).first, 0);
  // Read after the feed command has run without a build, so the feed that publish left is no
  // longer what is checked here.
  EXPECT_FALSE(read_feed_json(read_file(dir / "tree/beta/feed-linux-x64.json"))->latest);
  EXPECT_EQ(run({builder, "publish", "--key", key}).first, 1);

  const fs::path faults = dir / "faults.txt", log = dir / "requests.log";
  // With times=1 the rule is used up by one request: the first fetch of the feed gets 503, the
  // second gets the file.
  write_file(faults, "# first answer fails\nbeta/feed-linux-x64.json status=503 times=1\n");
  Child server = spawn({KELVARO_STATIC_SERVER_PATH, "--root", tree, "--faults", faults.string(),
                        "--log", log.string(), "--fault", "missing.txt status=410"});
  // The server prints its port as its first line. Waiting for that line also keeps the requests
  // below from starting before the server is ready to name its port.
  const std::string port = read_line(server.out);
  ASSERT_FALSE(port.empty());
  const std::string base = "http://127.0.0.1:" + port + "/";
  std::string body;
  EXPECT_EQ(http_status(base + "beta/feed-linux-x64.json"), 503);
  EXPECT_EQ(http_status(base + "beta/feed-linux-x64.json", &body), 200);
  EXPECT_EQ(body, read_file(dir / "tree/beta/feed-linux-x64.json"));
  EXPECT_EQ(http_status(base + "missing.txt"), 410);
  // A changed rules file replaces the rules while the server runs (it is polled).
  write_file(faults, "beta/notes-3.json status=500\n");
  long notes = 0;
  // Asks again until the new rule answers, with at most 1000 pauses of 20 ms, about 20 s plus the
  // requests' own time.
  for (int i = 0; i < 1000 && (notes = http_status(base + "beta/notes-3.json")) != 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(notes, 500);
  EXPECT_EQ(http_status(base + "missing.txt"), 410);  // command-line rules stay
  ::kill(server.pid, SIGTERM);
  // Code 0 shows that the server ended itself on SIGTERM; dying from the signal would give -1.
  EXPECT_EQ(wait_exit(server.pid), 0);
  ::close(server.out);
  const std::string lines = read_file(log);
  // Only the start of the log is compared, because the number of polling requests after it differs
  // from run to run.
  EXPECT_TRUE(lines.starts_with("beta/feed-linux-x64.json 503 11\nbeta/feed-linux-x64.json 200 "))
      << lines;
}

}  // namespace
}  // namespace kelvaro::test
