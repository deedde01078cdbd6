/*
 * Both writers serialise a finished JSON value and turn a library exception into a failed Result,
 * so callers see bad UTF-8 as an error text.
 */
#include "format/json_writer.h"

#include <exception>
#include <string_view>

namespace kelvaro {
namespace {

// The library's exception text without its "[json.exception....] " tag.
std::string writer_error(const std::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("] ");
    // The cut is at the first "] ", so "[x] a] b" gives "a] b"; text without that mark stays
    // whole.
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

Result<std::string> write_json_compact(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return fail(writer_error(e));
  }
}

Result<std::string> write_json_pretty(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2) + "\n";
  } catch (const std::exception& e) {
    return fail(writer_error(e));
  }
}

}  // namespace kelvaro
