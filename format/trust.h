#pragma once

// The trust configuration: update nodes and trusted keys, built in or for a development node.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvaro {

// The trust anchors in force for one run.
struct TrustConfig {
  // Base addresses of the update nodes, in order of preference.
  std::vector<std::string> nodes;
  // Ed25519 public keys, each meant to be 64 hexadecimal digits, in order.
  std::vector<std::string> keys;
};

// The trust configuration from the value of --base-url and every --pubkey value: both given,
// a development node with those keys; neither, the built-in nodes and keys.
Result<TrustConfig> trust_config(std::optional<std::string_view> base_url,
                                 const std::vector<std::string>& public_keys);

// As above with another trusted-keys text in place of the built-in one.
Result<TrustConfig> trust_config(std::optional<std::string_view> base_url,
                                 const std::vector<std::string>& public_keys,
                                 std::string_view trusted_keys_text);

// The next key of a trusted-keys text, consuming the lines read from the front of `text`;
// none at the end. On each line the text from the first "#" on is a comment; what remains,
// trimmed, is a key when it is exactly 64 hexadecimal digits; other lines are ignored.
std::optional<std::string> next_trusted_key_line(std::string_view& text);

// The text of the trusted-keys file compiled into the program.
std::string_view builtin_trusted_keys_text();

// The base addresses of the production update nodes, in their fixed order.
std::vector<std::string> builtin_update_nodes();

}  // namespace kelvaro
