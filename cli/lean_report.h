// cli/lean_report.h: the text report of `lean check` and the message of a bad `--last`;
// call from the thread that owns the output stream.
#pragma once

#include "lean/verdict.h"
#include "platform/error.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace quarnel::cli {

// Writes the summary line (in the UI language; "OK" and "FAILED" stay English), one line per
// declaration and the parse error line. A failed declaration line does not stop the report;
// a failed summary or parse line is returned. The exit code comes from the verdict, not
// from this call.
Result<void> lean_check_report_write(std::FILE* out, std::string_view source, const lean::LeanVerdict& verdict);

// "invalid --last value: `VALUE`" in the UI language.
std::string lean_last_value_error(std::string_view value);

} // namespace quarnel::cli
