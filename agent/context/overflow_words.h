// agent/context/overflow_words.h: whether a provider's failure text reads as an overflowing context
// window (and not as a rate limit); pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::agent {

// Rate-limit words are looked for first and answer false; then the overflow words; else true only
// for a text that ends with "answered 400:" (a 400 with an empty body). Case is ignored.
bool provider_error_rate_or_overflow(std::string_view text);

// The number at the start of a text after white space, its digits grouped by "," or "_"
// ("128,000", "1_000_000"); none without a digit or past 64 bits.
std::optional<uint64_t> parse_grouped_number(std::string_view text);

} // namespace quarnel::agent
