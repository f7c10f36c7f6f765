// text/terminal_safe.h: outside text made safe to write to a terminal, in one named form
// per use; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/maybe_owned.h"

namespace quarnel::text {

// The one rule every form below keeps: a code point is unsafe to write as itself when it
// is a C0 control, DEL, a C1 control (U+0080-U+009F), or an invisible or
// direction-changing formatting character: U+061C, U+180E, U+200B, U+200E, U+200F,
// U+202A-U+202E, U+2060-U+206F (the isolates U+2066-U+2069 among them) and U+FEFF.
// Invalid UTF-8 is unsafe as well: a terminal could read stray bytes as C1 controls.
bool code_point_is_terminal_unsafe(char32_t code_point);

// True when the text holds no unsafe code point and is valid UTF-8. One pass over the
// bytes, no allocation.
bool text_is_terminal_safe(std::string_view text);

// Appends the written form of one character: a tab as four spaces, other C0 controls as
// "^" and the character plus 0x40 ("^J", "^["), DEL as "^?", C1 controls as U+FFFD, the
// invisible and bidirectional formatting characters as "<U+XXXX>", anything else itself.
void push_sanitized_char(char32_t code_point, std::string& out);

// One-line form for the screen: the text unchanged when it is terminal-safe, else
// character by character through push_sanitized_char (line feeds and carriage returns show
// as ^J and ^M); each invalid UTF-8 sequence becomes U+FFFD.
void push_sanitized_text(std::string_view text, std::string& out);

// The one-line form borrowed when the text is terminal-safe, else its sanitised copy.
MaybeOwnedText display_safe_text(std::string_view text);

// Multi-line form for the screen: as push_sanitized_text, but each line feed is kept as a
// line feed (a carriage return still shows as ^M, so lines cannot overwrite each other).
void push_sanitized_lines(std::string_view text, std::string& out);

// Flat one-line form for outside text set inside a message line: every control (tab and
// line feed included) becomes a space, the formatting characters and each invalid UTF-8
// sequence become U+FFFD, so nothing can break the line or steer the terminal. At most
// `max_chars` characters are appended (an invalid sequence counts as one); answers how many.
size_t push_flat_safe_text(std::string_view text, std::string& out, size_t max_chars = SIZE_MAX);

// Form for typed or pasted input that is kept, not shown: invalid UTF-8 repaired to U+FFFD
// and every unsafe code point dropped.
std::string text_without_unsafe(std::string_view text);

// Quoted debug form for names in error messages: the text in double quotes with backslash,
// both quotes, \t \r \n \0 escaped, and as \u{hex} every unsafe code point and every other
// one that does not print (separators other than the space, private use, non-characters,
// large unassigned stretches), and a combining mark at the very start. Invalid UTF-8 shows
// as U+FFFD.
std::string debug_quoted(std::string_view text);

} // namespace quarnel::text
