// cli/lean_tool.h: the proof checker behind the model's `lean_check` tool, the ```lean blocks of
// its answers and the test that offers the tool; installed once at start.
#pragma once

namespace quarnel::cli {

// A `path` is checked as a file, `code` as text whose local imports resolve below the working
// directory; both under the strict allowances (no `sorry`, no custom axioms).
void lean_tool_checker_install();

} // namespace quarnel::cli
