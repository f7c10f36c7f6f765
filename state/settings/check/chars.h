// state/settings/check/chars.h: the character classes and character counts that settings
// texts are judged by; pure, any thread.
#pragma once

#include "text/utf8.h"

#include <cstddef>
#include <string_view>

namespace quarnel::state {

// U+0000 to U+001F and U+007F to U+009F.
bool is_control_char(char32_t c);
// True when any character of the text is Unicode white space or a control character.
bool has_space_or_control(std::string_view text);
// True when any character of the text is a control character.
bool has_control_char(std::string_view text);

// Number of characters (an invalid sequence counts one).
size_t utf8_char_count(std::string_view text);
// The first `count` characters, or the whole text when it is shorter.
std::string_view utf8_prefix(std::string_view text, size_t count);

} // namespace quarnel::state
