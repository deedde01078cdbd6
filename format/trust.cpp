/*
 * Decides which nodes and keys a run uses. The key text is consumed line by line into a list, then
 * the two options select either the caller's node and keys or the built-in ones; one option
 * without the other is an error.
 */
#include "format/trust.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "format/blake3_hash.h"

namespace kelvaro {

std::optional<std::string> next_trusted_key_line(std::string_view& text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed: end is then npos, and end + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Without a "#", find gives npos and substr keeps the whole line.
    line = trim_whitespace(line.substr(0, line.find('#')));
    if (line.size() == 64 && is_hex(line)) return std::string(line);
  }
  return std::nullopt;
}

std::vector<std::string> builtin_update_nodes() {
  return {fmt::format("https://{}{}", KELVARO_PRIMARY_HOST, "/v2/updates"),
          fmt::format("https://{}{}", KELVARO_SECONDARY_HOST, "/v2/updates")};
}

Result<TrustConfig> trust_config(std::optional<std::string_view> base_url,
                                 const std::vector<std::string>& public_keys,
                                 std::string_view trusted_keys_text) {
  std::vector<std::string> builtin_keys;
  while (auto key = next_trusted_key_line(trusted_keys_text)) builtin_keys.push_back(*key);

  if (base_url && !public_keys.empty()) {
    // Trailing slashes go, so "/v2//" becomes "/v2", the form the built-in nodes have.
    std::string_view node = *base_url;
    while (node.ends_with('/')) node.remove_suffix(1);
    return TrustConfig{{std::string(node)}, public_keys};
  }
  if (base_url) {
    return fail(
        "--base-url given without --pubkey: pass both for a dev server, or neither for "
        "production");
  }
  if (!public_keys.empty()) {
    return fail(
        "--pubkey given without --base-url: pass both for a dev server, or neither for "
        "production");
  }
  // With no keys every signature check would return false, so this stops earlier with the actual
  // cause.
  if (builtin_keys.empty()) {
    return fail(
        "no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a "
        "trust anchor");
  }
  return TrustConfig{builtin_update_nodes(), std::move(builtin_keys)};
}

Result<TrustConfig> trust_config(std::optional<std::string_view> base_url,
                                 const std::vector<std::string>& public_keys) {
  return trust_config(base_url, public_keys, builtin_trusted_keys_text());
}

}  // namespace kelvaro
