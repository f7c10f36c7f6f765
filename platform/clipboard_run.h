// platform/clipboard_run.h: running the outside clipboard programs: one whose standard output is
// captured up to a limit (an image paste), one that is fed text on its standard input (a copy).
// Any thread; blocks while the program runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// Runs `program` (looked up on the absolute PATH entries) with standard input and error on
// /dev/null; returns at most `limit` + 1 bytes of its standard output after it ended, or none
// when it could not be started. The exit code is not looked at.
std::optional<std::string> clipboard_run_capture(const std::string& program, const std::vector<std::string>& args,
                                                 size_t limit);

// Runs `program` with LC_CTYPE=UTF-8 added to the environment and writes `text` to its standard
// input, then waits for it. Nothing is reported: a program that does not start is a no-op.
void clipboard_copy_run(const std::string& program, const std::vector<std::string>& args, std::string_view text);

} // namespace quarnel::platform
