// release-builder: makes signing keys and publishes signed release trees for tests and demos.
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "base/own_version.h"
#include "tests/support/release_builder.h"

namespace {

// The defaults named in this text are copies: the real ones sit in ReleaseOptions and in the get()
// calls of main, so a change to one needs the same change here.
constexpr const char* usage = R"(usage: release-builder COMMAND [options]

commands:
  keygen --key FILE
      Makes a new Ed25519 key, writes the private key to FILE (PEM, mode 0600) and prints
      the public key as 64 hex digits (the value of the updater's --pubkey).
  pubkey --key FILE
      Prints the public key of a private key file.
  publish --key FILE --source DIR --out ROOT --build N --version X.Y.Z [options]
      Publishes every regular file below DIR as one build into the update tree ROOT:
        chunks/<2 hex>/<hash>.zst                   one zstd object per distinct chunk
        <channel>/manifest-<build>-<platform>.json  (+ .sig)
        <channel>/notes-<build>.json                (+ .sig, unless --no-notes)
        <channel>/feed-<platform>.json              (+ .sig) naming the build as latest;
                                                    earlier builds stay in its history
      Prints the manifest's path relative to ROOT.
      options:
        --channel NAME          default stable
        --platform NAME         default linux-x64
        --critical              mark the build critical
        --updater-version V     the feed's updater version (default: this updater's own)
        --date TEXT             release date (default 2026-01-01)
        --created TEXT          manifest creation time (default 2026-01-01T00:00:00Z)
        --prefix TEXT           default kelvaro
        --electron TEXT         default 30.0.0
        --summary-en TEXT, --summary-ru TEXT, --notes-en TEXT, --notes-ru TEXT
                                texts of the release notes (summary defaults to "Fixes")
        --no-notes              publish no release notes
        --fresh-history         drop the history of an existing feed
        --zstd-level N          default 3
  feed --key FILE --out ROOT [--channel NAME] [--platform NAME] [--updater-version V]
      Publishes a feed without a latest build (a channel with no release), keeping the
      history of an existing feed.
  sign --key FILE --file PATH
      Writes PATH.sig, the detached signature of PATH as it is now (standard Base64 of the
      Ed25519 signature and a newline).
  --help
      This text.
)";

// Gives back the exit status, so that main can end with "return die(...)". Errors go to standard
// error, which leaves standard output to the key or path a script reads.
int die(const std::string& text) {
  std::cerr << "release-builder: " << text << "\n";
  return 1;
}

// Options that stand alone. The parser in main takes the word after other "--" options as their
// value, so a new option without a value must be entered here or it swallows the next argument.
const std::set<std::string> flags = {"--critical", "--no-notes", "--fresh-history"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    std::cout << usage;
    return argc < 2 ? 1 : 0;
  }
  const std::string command = argv[1];
  // Option name, dashes included, to value; a repeated option keeps the last value. "publish
  // --critical --build 7" gives "--critical" = "1" and "--build" = "7".
  std::map<std::string, std::string> opt;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (flags.contains(arg)) {
      opt[arg] = std::string("1");  // not = "1": GCC 12 warns falsely (-Wrestrict) there
    } else if (arg.starts_with("--") && i + 1 < argc) {
      // The value is taken whatever it looks like, so a text may itself start with "--". An option
      // that needs a value but comes last falls through to the error below.
      opt[arg] = argv[++i];
    } else {
      return die("unexpected argument '" + arg + "' (see --help)");
    }
  }
  // Null means the option was not given, which differs from an empty value. The pointer leads into
  // opt, so opt must not lose entries while it is in use.
  auto need = [&](const char* name) -> const std::string* {
    auto it = opt.find(name);
    return it == opt.end() ? nullptr : &it->second;
  };
  auto get = [&](const char* name, std::string fallback) {
    auto it = opt.find(name);
    return it == opt.end() ? fallback : it->second;
  };
  const std::string* key_file = need("--key");
  if (key_file == nullptr) return die("--key FILE is required (see --help)");

  // Handled before the key is loaded, because the file need not exist yet. The public key is
  // printed only after the private one is saved, so a printed key has its other half on disk.
  if (command == "keygen") {
    auto key = kelvaro::test::SigningKey::generate();
    if (!key) return die(key.error());
    if (auto saved = key->save(*key_file); !saved) return die(saved.error());
    std::cout << key->public_hex() << "\n";
    return 0;
  }
  auto key = kelvaro::test::SigningKey::load(*key_file);
  if (!key) return die(key.error());
  if (command == "pubkey") {
    std::cout << key->public_hex() << "\n";
    return 0;
  }
  if (command == "sign") {
    const std::string* file = need("--file");
    if (file == nullptr) return die("--file PATH is required");
    if (auto signed_ = kelvaro::test::sign_document("", *file, *key); !signed_) {
      return die(signed_.error());
    }
    return 0;
  }
  const std::string* out = need("--out");
  if (out == nullptr) return die("--out ROOT is required");
  if (command == "feed") {
    const std::string channel = get("--channel", "stable");
    const std::string platform = get("--platform", "linux-x64");
    // Two separate questions: the result itself fails on an error, while a good result may still
    // be empty, when there is no earlier feed. Only the first ends the program.
    auto earlier = kelvaro::test::read_published_feed(*out, channel, platform);
    if (!earlier) return die(earlier.error());
    // The std::nullopt is the missing latest build. The updater version is set anew from the
    // option or this program's own version, not taken from the earlier feed.
    kelvaro::Feed feed{1,
                       channel,
                       platform,
                       std::nullopt,
                       {get("--updater-version", std::string(kelvaro::kOwnVersion))},
                       {}};
    if (*earlier) feed.history = (*earlier)->history;
    auto path = kelvaro::test::publish_feed(*out, feed, *key);
    if (!path) return die(path.error());
    std::cout << *path << "\n";
    return 0;
  }
  // An unknown command is noticed only here, so a missing --key or --out is reported before it.
  if (command != "publish") return die("unknown command '" + command + "' (see --help)");
  const std::string* source = need("--source");
  const std::string* build = need("--build");
  const std::string* version = need("--version");
  if (source == nullptr || build == nullptr || version == nullptr) {
    return die("publish needs --source, --build and --version");
  }
  kelvaro::test::ReleaseOptions options;
  char* end = nullptr;
  options.build = std::strtoull(build->c_str(), &end, 10);
  // strtoull stops at the first character it cannot use: "12a" leaves end on the "a" and is
  // refused. An empty text leaves end on the terminator, hence its own test.
  if (build->empty() || *end != '\0') return die("--build must be a number");
  options.version = *version;
  // The fallback is the field's present value, so an option left out keeps the default of
  // ReleaseOptions.
  options.channel = get("--channel", options.channel);
  options.platform = get("--platform", options.platform);
  options.critical = opt.contains("--critical");
  options.updater_version = get("--updater-version", options.updater_version);
  options.date = get("--date", options.date);
  options.created = get("--created", options.created);
  options.prefix = get("--prefix", options.prefix);
  options.electron = get("--electron", options.electron);
  options.keep_history = !opt.contains("--fresh-history");
  options.zstd_level = std::atoi(get("--zstd-level", "3").c_str());
  if (opt.contains("--no-notes")) {
    options.notes.reset();
  } else {
    // Russian comes before English in both pairs; all four are plain strings, so a swap would
    // still compile.
    options.notes =
        kelvaro::ReleaseNotes{{get("--summary-ru", "Исправления"), get("--summary-en", "Fixes")},
                              {get("--notes-ru", ""), get("--notes-en", "")}};
  }
  auto published = kelvaro::test::publish_release(*source, *out, options, *key);
  if (!published) return die(published.error());
  std::cout << published->manifest_path << "\n";
  return 0;
}
