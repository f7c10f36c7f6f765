// lean/report_json.h: a single verdict as one compact JSON object, the form `lean check
// --json` prints. Pure, any thread.
#pragma once

#include "lean/verdict.h"

#include <string>
#include <string_view>

namespace quarnel::lean {

// source, passed, ok, sorry, custom_axiom, fail, elapsed_us, declarations, and parse_error
// when the verdict carries an error.
std::string lean_verdict_json(std::string_view source, const LeanVerdict& verdict);

} // namespace quarnel::lean
