#pragma once

// Checks a manifest that has been read before anything uses it: the format number, the path
// rules, unique paths, and pieces that tile every file exactly.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "format/model.h"
#include "format/work_area_name.h"

namespace kelvaro {

// Success, or the text of the first failure (changes nothing). The checks look at nothing an
// outline leaves out, so a manifest and its outline pass or fail alike.
template <class Text>
Status validate_manifest(const BasicManifest<Text>& manifest);
extern template Status validate_manifest(const Manifest&);
extern template Status validate_manifest(const ManifestOutline&);

// "bad path '{path}': {reason}".
std::string path_error(std::string_view path, std::string_view reason);

// A path relative to the install folder in canonical "/"-separated form, without control
// characters and outside the work area, or its path_error.
Status check_relative_path(std::string_view path);

// Every reason check_relative_path can give, one for each of its rules in the order it checks
// them.
std::span<const std::string> path_rule_reasons();

// Every piece of `text` between occurrences of `separator`, empty ones included: n
// separators give n + 1 pieces.
std::vector<std::string_view> split_at_char(std::string_view text, char separator);

}  // namespace kelvaro
