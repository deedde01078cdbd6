#pragma once

// Lines on standard output, whole and under one lock.

#include <string_view>

namespace kelvaro {

// Writes the text and "\n" to standard output as one write under the process's output lock,
// then flushes. Failures are ignored: a closed pipe must not stop a flow.
void write_stdout_line(std::string_view text) noexcept;

}  // namespace kelvaro
