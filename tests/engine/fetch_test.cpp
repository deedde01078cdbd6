/*
 * Checks how fetch_feed() and fetch_manifest() obtain a signed document and which ones they
 * refuse. Service serves a temporary folder over HTTP, Signer signs with a fresh key, and
 * feed_json() and manifest_json() build documents that pass by default or have one field changed.
 * Each test puts a document and its ".sig" in place, calls the fetch function with a list of
 * trusted public keys, and compares the result, the exact error text or the order of requests. The
 * cases also pin down that the signature is judged before the content is parsed.
 */
#include "engine/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/validate_manifest.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/release_builder.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {
namespace {

// A fresh Ed25519 key pair that signs documents the way the publisher does.
class Signer {
 public:
  Signer() : key_(SigningKey::generate().value()) {}
  std::string public_hex() const { return key_.public_hex(); }
  // Base64 of the signature, with a final newline as the publisher writes it.
  std::string sign(const std::string& document) const { return key_.sign(document).value(); }

 private:
  SigningKey key_;
};

// The project's test server over a temporary folder of documents.
class Service {
 public:
  Service() {
    TestServerOptions options;
    options.root = root_;
    auto started = TestServer::start(options);
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) server_ = std::move(*started);
  }
  void put(const std::string& path, const std::string& body) { write_file(root_ / path, body); }
  // Signs exactly the bytes that are written and stores the signature beside them as "<path>.sig",
  // the name the fetch functions ask for.
  void put_signed(const std::string& path, const std::string& body, const Signer& signer) {
    put(path, body);
    put(path + ".sig", signer.sign(body));
  }
  // Requested paths, in order.
  std::vector<std::string> paths() const {
    // Keeps repeats and order, so a test can show that the document is requested before its
    // signature and that nothing else is.
    std::vector<std::string> paths;
    for (const auto& record : server_->requests()) paths.push_back(record.path);
    return paths;
  }
  HttpClient client() const {
    HttpClient client = HttpClient::create({server_->base_url()});
    // Waits of the client return at once, so a failing request does not slow the tests down.
    client.set_sleep([](std::chrono::seconds) {});
    return client;
  }

 private:
  TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  std::filesystem::path root_ = dir_.path();
  std::unique_ptr<TestServer> server_;  // stops before the folder goes
};

// The parameters are the fields that fetch_feed() compares after the signature has passed. The
// defaults give an acceptable feed whose latest build is 8.
std::string feed_json(const std::string& channel = "stable",
                      const std::string& platform = "linux-x64", int schema = 1) {
  // In a fmt string "{{" and "}}" print single braces and "{}" is a placeholder. The three values
  // are filled in as schema, channel, platform, which is not the order of the parameters.
  return fmt::format(
      R"({{"schema":{},"channel":"{}","platform":"{}","latest":{{"build":8,"version":"1.2.3",)"
      R"("prefix":"p","date":"2026-01-01","manifest":"manifest-8-linux-x64.json","critical":false,)"
      R"("install_size":10,"fresh_download_estimate":5}},"updater":{{"version":"0.2.0"}},)"
      R"("history":[]}})",
      schema, channel, platform);
}

// Passing "a.txt" as second_path repeats the first file's path, which makes a manifest that parses
// but fails validation.
std::string manifest_json(std::uint64_t build = 8, const std::string& platform = "linux-x64",
                          const std::string& second_path = "b.txt") {
  return fmt::format(
      R"({{"schema":1,"build":{},"version":"1.2.3","prefix":"p","platform":"{}","electron":"e",)"
      R"("created":"c","files":[{{"path":"a.txt","size":0,"blake3":"x","mode":420,"chunks":[]}},)"
      R"({{"path":"{}","size":0,"blake3":"x","mode":420,"chunks":[]}}]}})",
      build, platform, second_path);
}

// Both paths start with the channel as a folder. The feed's own "manifest" field holds the bare
// file name, and fetch_manifest() is given channel and name separately.
constexpr const char* feed_doc = "stable/feed-linux-x64.json";
constexpr const char* manifest_doc = "stable/manifest-8-linux-x64.json";

TEST(FetchFeed, GivesTheSignedFeedAfterCheckingItsSignature) {
  Signer signer;
  Service service;
  service.put_signed(feed_doc, feed_json(), signer);
  // The signing key comes second on purpose: a signature has to be accepted if any trusted key
  // matches, not just the first.
  const std::vector<std::string> keys = {Signer().public_hex(), signer.public_hex()};
  auto feed = fetch_feed(service.client(), "stable", "linux-x64", keys);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  // Two layers: the outer result tells whether fetching failed, the inner one whether the channel
  // has a feed at all.
  ASSERT_TRUE(feed->has_value());
  EXPECT_EQ((*feed)->latest->build, 8u);
  EXPECT_EQ((*feed)->latest->manifest, "manifest-8-linux-x64.json");
  EXPECT_EQ(service.paths(), (std::vector<std::string>{"stable/feed-linux-x64.json",
                                                       "stable/feed-linux-x64.json.sig"}));
}

TEST(FetchFeed, AMissingFeedIsNoneWithoutAskingForItsSignature) {
  Service service;
  // No keys are needed, because a feed that does not exist leaves nothing to verify. A 404 here is
  // a normal answer and not an error.
  auto feed = fetch_feed(service.client(), "stable", "linux-x64", {});
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_FALSE(feed->has_value());
  EXPECT_EQ(service.paths(), std::vector<std::string>{"stable/feed-linux-x64.json"});
}

TEST(FetchFeed, RefusesEveryBadDocumentWithItsOwnText) {
  const Signer signer, stranger;
  // Used with two signatures. With one made for another text it must fail as a bad signature, and
  // with its own it gets as far as the parser, which shows the order of the two checks.
  const std::string unparsable = "{\"schema\": 1, oops";
  struct Case {
    std::string name;
    std::string body;
    std::string sig;  // "" none, "signer", "stranger", "binary", or "signed:<bytes>"
    std::string want;
  };
  // Errors about fetching or the signature name the whole request path, those about the content
  // just the file name. The content cases are signed by the trusted key, as they would otherwise
  // stop at the signature. A missing signature is an error, unlike a missing feed.
  const std::vector<Case> cases = {
      {"unsigned", feed_json(), "", "GET stable/feed-linux-x64.json.sig: http 404"},
      {"signature not utf-8", feed_json(), "binary", "stable/feed-linux-x64.json.sig: not utf-8"},
      {"signed by an untrusted key", feed_json(), "stranger",
       "stable/feed-linux-x64.json: signature verification failed (untrusted or tampered)"},
      // Altered into something that does not even parse: refused by the signature, unread.
      {"tampered", unparsable, "signed:" + feed_json(),
       "stable/feed-linux-x64.json: signature verification failed (untrusted or tampered)"},
      {"one byte appended", feed_json() + "\n", "signed:" + feed_json(),
       "stable/feed-linux-x64.json: signature verification failed (untrusted or tampered)"},
      {"signed but unparsable", unparsable, "signer", "feed-linux-x64.json: parse failed: "},
      {"schema 2", feed_json("stable", "linux-x64", 2), "signer",
       "feed-linux-x64.json: schema 2 (expected 1)"},
      {"other channel", feed_json("beta"), "signer",
       "feed-linux-x64.json: channel 'beta' != requested 'stable'"},
      {"channel in other case", feed_json("Stable"), "signer",
       "feed-linux-x64.json: channel 'Stable' != requested 'stable'"},
      {"other platform", feed_json("stable", "linux-arm64"), "signer",
       "feed-linux-x64.json: platform 'linux-arm64' != requested 'linux-x64'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    service.put(feed_doc, c.body);
    // An empty sig matches none of these branches, so no signature file is written and the server
    // answers 404 for it.
    if (c.sig == "signer") service.put(std::string(feed_doc) + ".sig", signer.sign(c.body));
    if (c.sig == "stranger") service.put(std::string(feed_doc) + ".sig", stranger.sign(c.body));
    // The byte 0xff never occurs in valid UTF-8, so this file cannot be read as text.
    if (c.sig == "binary") service.put(std::string(feed_doc) + ".sig", "\xff\xfe\x80 sig");
    if (c.sig.starts_with("signed:")) {
      // Drops the 7 characters of "signed:" and signs the rest. The signature is genuine, but for
      // other bytes than those served: in the appended case the two differ by one newline.
      service.put(std::string(feed_doc) + ".sig", signer.sign(c.sig.substr(7)));
    }
    const std::vector<std::string> keys = {signer.public_hex()};
    // The captured text is thrown away; the capture just keeps log lines out of the test output.
    testing::internal::CaptureStderr();
    auto feed = fetch_feed(service.client(), "stable", "linux-x64", keys);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(feed.has_value());
    // An expected text ending in ": " is a prefix, after which the parser's own message follows.
    // Its wording is not fixed here, only that there is some.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(feed.error().starts_with(c.want)) << feed.error();
      EXPECT_GT(feed.error().size(), c.want.size());
    } else {
      EXPECT_EQ(feed.error(), c.want);
    }
  }
}

TEST(FetchManifest, GivesTheValidatedManifestOfTheExpectedBuild) {
  Signer signer;
  Service service;
  service.put_signed(manifest_doc, manifest_json(), signer);
  const std::vector<std::string> keys = {signer.public_hex()};
  auto manifest =
      fetch_manifest(service.client(), "stable", "manifest-8-linux-x64.json", 8, "linux-x64", keys);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->build, 8u);
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(service.paths(), (std::vector<std::string>{"stable/manifest-8-linux-x64.json",
                                                       "stable/manifest-8-linux-x64.json.sig"}));
}

TEST(FetchManifest, RefusesEveryBadDocumentWithItsOwnText) {
  const Signer signer, stranger;
  struct Case {
    std::string name;
    std::string body;  // empty: no manifest at all
    // Who signs the document. The trusted list below holds the key of signer alone, so a document
    // signed by stranger must be refused.
    const Signer* by;
    std::uint64_t expected_build;
    std::string want;
  };
  // For the duplicate path the expected text is taken from validate_manifest() itself, so the test
  // demands that it is passed on unchanged without repeating its wording. In the "other build"
  // case the file name still says 8 while the content says 7, so it is the content that counts.
  const std::vector<Case> cases = {
      {"missing", "", &signer, 8, "GET stable/manifest-8-linux-x64.json: http 404"},
      {"untrusted", manifest_json(), &stranger, 8,
       "stable/manifest-8-linux-x64.json: signature verification failed (untrusted or tampered)"},
      {"unparsable", "[1,2", &signer, 8, "manifest-8-linux-x64.json: parse failed: "},
      // The validation's own text, without a prefix.
      {"duplicate path", manifest_json(8, "linux-x64", "a.txt"), &signer, 8,
       validate_manifest(*read_manifest_json(manifest_json(8, "linux-x64", "a.txt"))).error()},
      {"other build", manifest_json(7), &signer, 8,
       "manifest-8-linux-x64.json: build 7 != feed latest 8"},
      {"other platform", manifest_json(8, "linux-arm64"), &signer, 8,
       "manifest-8-linux-x64.json: platform 'linux-arm64' != requested 'linux-x64'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    // For an empty body neither document nor signature is written, so the 404 is that of the
    // manifest itself. Unlike a missing feed, this is an error.
    if (!c.body.empty()) service.put_signed(manifest_doc, c.body, *c.by);
    const std::vector<std::string> keys = {signer.public_hex()};
    auto manifest = fetch_manifest(service.client(), "stable", "manifest-8-linux-x64.json",
                                   c.expected_build, "linux-x64", keys);
    ASSERT_FALSE(manifest.has_value());
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(manifest.error().starts_with(c.want)) << manifest.error();
    } else {
      EXPECT_EQ(manifest.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace kelvaro::test
