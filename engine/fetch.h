#pragma once

// Fetching the signed feed, manifests and release notes with their detached signatures.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/http.h"
#include "format/model.h"

namespace kelvaro {

// "{channel}/feed-{platform}.json", the feed's path on the update service.
std::string feed_path(std::string_view channel, std::string_view platform);

// Fetches "{path}.sig" and tells whether it is a signature of the exact `body` by one of the
// trusted keys; the errors are the fetch's and "{path}.sig: not utf-8".
Result<bool> check_detached_sig(const HttpClient& client, std::string_view path,
                                std::span<const std::uint8_t> body,
                                const std::vector<std::string>& keys);

// check_detached_sig, with a signature that does not hold as the error
// "{path}: signature verification failed (untrusted or tampered)".
Status verify_detached_sig(const HttpClient& client, std::string_view path,
                           std::span<const std::uint8_t> body,
                           const std::vector<std::string>& keys);

// The signed feed of a channel and platform, checked for schema, channel and platform; none
// when the service has no feed for them.
Result<std::optional<Feed>> fetch_feed(const HttpClient& client, std::string_view channel,
                                       std::string_view platform,
                                       const std::vector<std::string>& keys);

// The signed, validated manifest `manifest_name` of the channel, checked to be the expected
// build for the platform.
Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view channel,
                                std::string_view manifest_name, std::uint64_t expected_build,
                                std::string_view platform, const std::vector<std::string>& keys);

// The signed release notes "{channel}/{file_name}", or none when the document or its
// signature cannot be fetched, the signature is not UTF-8 or does not hold, or the document
// cannot be read. Only a signature that does not hold is logged, as the warning
// "changelog: {path} signature invalid — skipping notes".
std::optional<ReleaseNotes> fetch_release_notes(const HttpClient& client, std::string_view channel,
                                                std::string_view file_name,
                                                const std::vector<std::string>& keys);

}  // namespace kelvaro
