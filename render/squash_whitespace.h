// render/squash_whitespace.h: free text squashed to one short clean line (card titles, folded
// block summaries, note previews, status texts); pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::render {

// The text with each run of white space made one space, leading and trailing white space and
// every other control character dropped, cut to at most `max_chars` characters (spaces
// included) with no mark where it was cut. A space is written only when a character can still
// follow it. Invalid UTF-8 counts as U+FFFD.
std::string squash_whitespace(std::string_view text, size_t max_chars);

} // namespace quarnel::render
