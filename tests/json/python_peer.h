// tests/json/python_peer.h: Python 3's json module as the reference peer of the JSON tests.
#pragma once

#include "tests/support/hex.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::json::test {

// Runs a Python 3 script with `input` on its stdin and answers its stdout lines.
// A missing Python or a failing script fails the calling test (never skips it).
std::vector<std::string> python_lines(const std::string& script, const std::string& input);

// Bytes as lowercase hex, the form the scripts use to pass exact bytes back.
using quarnel::test::from_hex;
using quarnel::test::to_hex;

} // namespace quarnel::json::test
