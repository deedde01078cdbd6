#pragma once

// The name of the updater's own folder inside an install folder.

namespace kelvaro {

// The folder inside the install folder where the updater keeps its own files; no file of a
// build may lie in it, and the walks of an install folder skip it.
inline constexpr const char* work_area_name = ".kelva-update";

}  // namespace kelvaro
