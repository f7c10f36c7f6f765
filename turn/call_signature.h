// turn/call_signature.h: the 64-bit signatures that tell repeated calls, results and failures
// apart: SipHash-1-3 (state/hash/siphash.h) with a zero key over the parts of a call. Pure, any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/hash/siphash.h"

namespace quarnel::turn {

// The tool name and 0xFF; then, when given, the arguments and 0xFF; then, when given, every byte
// of the result that is not an ASCII digit. Results that differ only in numbers sign alike.
uint64_t call_signature(std::string_view name, std::optional<std::string_view> arguments,
                        std::optional<std::string_view> result);

// The failure signature of the stall detector: the tool name, 0xFF, then at most 2048 of the
// result's bytes that are not ASCII digits.
uint64_t failure_signature(std::string_view name, std::string_view result);

} // namespace quarnel::turn
