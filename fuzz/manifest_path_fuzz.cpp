// Manifest paths against the path rules. A path that passes names a file inside the install
// folder, outside its work area, in canonical form, without control characters and short
// enough for the system to name; a refusal names the path with its control characters
// escaped and gives one of the reasons of the rules themselves. A manifest holding the path
// is judged the same way.
#include <limits.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "format/model.h"
#include "format/validate_manifest.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kelvaro;
using fuzz::check;

void check_accepted(std::string_view path) {
  check(!path.empty() && path.front() != '/', "accepted paths are relative");
  check(path.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos,
        "accepted paths have no backslash, colon or NUL");
  check(!has_control_chars(path), "accepted paths have no control characters");
  check(path.size() < PATH_MAX, "accepted paths are short enough to be named");
  std::string_view rest = path;
  bool first = true;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    check(!part.empty() && part != "." && part != "..", "accepted paths have plain segments");
    check(part.size() <= NAME_MAX, "accepted segments are short enough to be named");
    check(!first || part != work_area_name, "accepted paths stay out of the work area");
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::filesystem::path root = "/install/root";
  const std::filesystem::path relative{std::string(path)};
  const std::filesystem::path joined = (root / relative).lexically_normal();
  check(joined.native().starts_with(root.native() + "/"), "accepted paths stay inside");
  check(joined.lexically_relative(root) == relative, "accepted paths are in canonical form");
  const std::filesystem::path work = root / std::string(work_area_name);
  check(!joined.native().starts_with(work.native() + "/") && joined != work,
        "accepted paths never name the work area");
}

void check_refused(std::string_view path, const std::string& error) {
  const std::string head = "bad path '" + escape_control_chars(path) + "': ";
  check(error.starts_with(head), "a refusal names the path, escaped");
  // The reasons come from the rules themselves, so that a new rule is no finding here.
  const std::span<const std::string> reasons = path_rule_reasons();
  check(std::ranges::find(reasons, error.substr(head.size())) != reasons.end(),
        "a refusal gives a rule's reason");
  check(!has_control_chars(error), "a refusal text has no control characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const Status checked = check_relative_path(path);
  if (checked) {
    check_accepted(path);
  } else {
    check_refused(path, checked.error());
  }
  const Manifest manifest{
      1,           1,   "1.0.0", "p",
      "linux-x64", "e", "c",     {FileEntry{std::string(path), 0, std::string(64, 'a'), 0644, {}}}};
  const Status valid = validate_manifest(manifest);
  check(valid.has_value() == checked.has_value() && (valid || valid.error() == checked.error()),
        "validation applies the path rules");
  return 0;
}
