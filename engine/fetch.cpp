/*
 * Fetches the JSON documents of the update service and gives them as typed values once their
 * signatures hold. Each fetch gets the document, then the signature beside it, verifies that over
 * the raw bytes, and only then parses. Feed and manifest go through verify_detached_sig, where
 * each failure is an error, and are then compared with what the caller asked for. Release notes
 * are optional, so there a failure only means that there are none.
 */
#include "engine/fetch.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "format/signature.h"
#include "format/validate_manifest.h"

namespace kelvaro {
namespace {

// The view borrows the bytes, so it must not outlive the vector they came from.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string feed_path(std::string_view channel, std::string_view platform) {
  return fmt::format("{}/feed-{}.json", channel, platform);
}

Result<bool> check_detached_sig(const HttpClient& client, std::string_view path,
                                std::span<const std::uint8_t> body,
                                const std::vector<std::string>& keys) {
  // A missing signature is an error here, never a missing document: get_required turns the 404
  // into a failure.
  auto sig = client.get_required(fmt::format("{}.sig", path));
  if (!sig) return forward_error(sig);
  if (!is_valid_utf8(as_text(*sig))) return fail(fmt::format("{}.sig: not utf-8", path));
  // Keeps two outcomes apart for the callers: false when the signature was checked and does not
  // hold, an error when the check could not be made.
  return verify_signature(keys, body, as_text(*sig));
}

Status verify_detached_sig(const HttpClient& client, std::string_view path,
                           std::span<const std::uint8_t> body,
                           const std::vector<std::string>& keys) {
  auto holds = check_detached_sig(client, path, body, keys);
  if (!holds) return forward_error(holds);
  if (!*holds) {
    return fail(fmt::format("{}: signature verification failed (untrusted or tampered)", path));
  }
  return {};
}

Result<std::optional<Feed>> fetch_feed(const HttpClient& client, std::string_view channel,
                                       std::string_view platform,
                                       const std::vector<std::string>& keys) {
  const std::string name = fmt::format("feed-{}.json", platform);
  const std::string path = fmt::format("{}/{}", channel, name);
  // get, not get_required, so that a 404 stays distinct from a failed request and can mean that no
  // feed exists.
  auto body = client.get(path);
  if (!body) return forward_error(body);
  if (!*body) return std::nullopt;
  // The signature covers the exact bytes; nothing is read before it holds.
  if (auto sig = verify_detached_sig(client, path, **body, keys); !sig) return forward_error(sig);
  auto feed = read_feed_json(as_text(**body));
  if (!feed) return fail(fmt::format("{}: parse failed: {}", name, feed.error()));
  if (feed->schema != 1)
    return fail(fmt::format("{}: schema {} (expected {})", name, feed->schema, 1));
  // The signature covers the bytes but not the path they came from. A correctly signed feed of
  // another channel would pass it, and is turned away here; the platform check below does the
  // same.
  if (feed->channel != channel) {
    return fail(fmt::format("{}: channel '{}' != requested '{}'", name, feed->channel, channel));
  }
  if (feed->platform != platform) {
    return fail(fmt::format("{}: platform '{}' != requested '{}'", name, feed->platform, platform));
  }
  return std::optional(std::move(*feed));
}

Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view channel,
                                std::string_view manifest_name, std::uint64_t expected_build,
                                std::string_view platform, const std::vector<std::string>& keys) {
  const std::string path = fmt::format("{}/{}", channel, manifest_name);
  // Unlike the feed, a manifest that is not found is an error.
  auto body = client.get_required(path);
  if (!body) return forward_error(body);
  if (auto sig = verify_detached_sig(client, path, *body, keys); !sig) return forward_error(sig);
  auto manifest = read_manifest_json(as_text(*body));
  if (!manifest) return fail(fmt::format("{}: parse failed: {}", manifest_name, manifest.error()));
  // Runs before the comparisons below, so a manifest that breaks the format's rules reports that
  // first.
  if (auto valid = validate_manifest(*manifest); !valid) return forward_error(valid);
  // An older manifest keeps its valid signature, so only the build number tells it from the one
  // the caller expects.
  if (manifest->build != expected_build) {
    return fail(fmt::format("{}: build {} != feed latest {}", manifest_name, manifest->build,
                            expected_build));
  }
  if (manifest->platform != platform) {
    return fail(fmt::format("{}: platform '{}' != requested '{}'", manifest_name,
                            manifest->platform, platform));
  }
  return std::move(*manifest);
}

std::optional<ReleaseNotes> fetch_release_notes(const HttpClient& client, std::string_view channel,
                                                std::string_view file_name,
                                                const std::vector<std::string>& keys) {
  const std::string path = fmt::format("{}/{}", channel, file_name);
  auto body = client.get_required(path);
  if (!body) return std::nullopt;
  // Calls check_detached_sig directly, because verify_detached_sig would fold a signature that
  // does not hold into the same error as one that cannot be fetched, and only the former is
  // logged.
  auto holds = check_detached_sig(client, path, *body, keys);
  if (!holds) return std::nullopt;
  if (!*holds) {
    log_warn("changelog: {} signature invalid — skipping notes", path);
    return std::nullopt;
  }
  auto notes = read_release_notes_json(as_text(*body));
  if (!notes) return std::nullopt;
  return std::move(*notes);
}

}  // namespace kelvaro
