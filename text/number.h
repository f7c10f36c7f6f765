// text/number.h: decimal whole numbers read from text; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::text {

// Whether one '+' may stand before the digits. Settings, HTTP headers and the models file
// take one; identifiers, counts typed at a prompt and JSON-like fields do not.
enum class LeadingPlus { refused, allowed };

// One or more ASCII digits and nothing else (no '-', no white space, no '_', no point),
// with at most one leading '+' when allowed; the value must fit 64 bits. Leading zeros are
// fine ("007" is 7). Nothing for anything else, "+" alone included.
std::optional<uint64_t> parse_u64(std::string_view text, LeadingPlus plus = LeadingPlus::refused);

} // namespace quarnel::text
