// text/markup_escape.h: text made safe inside the angle-bracket blocks and their quoted
// attributes that the prompts carry; pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

// `"`, `&`, `<` and `>` as entities; everything else, the apostrophe too, as it is.
std::string markup_escaped(std::string_view text);

} // namespace quarnel::text
