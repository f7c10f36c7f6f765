/*
 * Pipes a request body through a Python script that parses it under stricter hooks than json.loads
 * has by default, and hands back the line the script prints.
 */
#include "tests/ai/content_json_peer.h"

#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai::test {

namespace {

// The dump is the last step, so a body that fails a check raises first and prints no line.
const char* const STRICT_CHECK = R"PY(
import json, sys
def pairs(items):
    seen = set()
    for key, _ in items:
        if key in seen:
            raise ValueError("repeated member " + key)
        seen.add(key)
    return dict(items)
def constant(name):
    raise ValueError("not JSON: " + name)
text = sys.stdin.buffer.read().decode("utf-8")
value = json.loads(text, object_pairs_hook=pairs, parse_constant=constant)
if not isinstance(value, dict):
    raise ValueError("not an object")
sys.stdout.write(json.dumps(value, separators=(",", ":"), ensure_ascii=False) + "\n")
)PY";

} // namespace

std::string python_json_check(std::string_view body)
{
    const auto lines = python_lines(STRICT_CHECK, std::string(body));
    // This check does not stop the function, so a refused body yields an empty string.
    EXPECT_EQ(lines.size(), 1u) << "Python's json refused the body:\n" << body;
    return lines.empty() ? std::string() : lines[0];
}

} // namespace quarnel::ai::test
