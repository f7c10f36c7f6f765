// state/settings/deep_depth.h: the depth word of a research run; pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// Trims the text and lower-cases its ASCII letters: "quick" 0, "standard" 1, "thorough" 2,
// "max" 3, anything else (the empty text too) 4.
uint8_t deep_depth_parse(std::string_view text);

} // namespace quarnel::state
