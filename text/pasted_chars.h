// text/pasted_chars.h: the three classes of characters a pasted value keeps in the accounts and
// settings window's text fields (names, values without separators, free text); the paste drops
// the others one by one. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

// ASCII letters, digits, "_" and "-"; above U+00A9 letters, and above U+00B1 digits, of any script.
bool name_char_allowed(char32_t c);
// No control character, no white space, none of @ " \ , = [ ] #.
bool value_char_allowed(char32_t c);
// No control character.
bool printable_char_allowed(char32_t c);

// The text's characters that pass `allowed`, in order; invalid UTF-8 bytes are dropped.
std::string pasted_chars_keep(std::string_view text, bool (*allowed)(char32_t));

} // namespace quarnel::text
