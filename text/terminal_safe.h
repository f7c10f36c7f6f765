// text/terminal_safe.h: outside text made safe to write to a terminal; pure, any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/maybe_owned.h"

namespace quarnel::text {

// True when the text holds no C0 control, DEL, C1 control, invisible or bidirectional
// formatting character, and is valid UTF-8. One pass over the bytes, no allocation.
bool text_is_terminal_safe(std::string_view text);

// Appends the written form of one character: a tab as four spaces, other C0 controls as
// "^" and the character plus 0x40 ("^J", "^["), DEL as "^?", C1 controls as U+FFFD, the
// invisible and bidirectional formatting characters as "<U+XXXX>", anything else itself.
void push_sanitized_char(char32_t code_point, std::string& out);

// Appends the text unchanged when it is terminal-safe, else character by character
// through push_sanitized_char; each invalid UTF-8 sequence becomes U+FFFD.
void push_sanitized_text(std::string_view text, std::string& out);

// The text borrowed when it is terminal-safe, else its sanitised copy (one line: line
// feeds and carriage returns show as ^J and ^M).
MaybeOwnedText display_safe_text(std::string_view text);

} // namespace quarnel::text
