// state/lang/short_forms.h: the compact forms of status lines (elapsed times, counts, exit
// codes, clipped lines) and two checks of typed words; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// Appends "<0.1s", "1.2s", "10s" or "3m 05s" (minutes are not limited to 59).
void format_elapsed_ms(uint64_t ms, std::string& out);

// Appends "999", "12.4k" or "1.3m".
void format_count_short(uint64_t n, std::string& out);

// With a code present and not 0, appends " · " when the line is not empty, then
// "exit code " (in the UI language) and the code.
void push_exit_code_suffix(std::optional<int64_t> code, std::string& line);

// Appends the text when it has at most `limit` characters, else its first `limit`
// characters and "…". A limit of 0 appends nothing.
void push_clipped_chars(std::string_view text, size_t limit, std::string& out);

// "1 file", "0 files", "2 files" (English only).
std::string format_count_noun(uint64_t count, std::string_view noun);

// The word of an on/off switch, trimmed of Unicode white space, case-sensitive.
enum class SwitchWord : uint8_t { On = 0, Off = 1, Other = 2 };
// "on", "true", "nudge" give On; "off", "false" give Off; anything else Other.
SwitchWord parse_switch_word(std::string_view text);

// Not empty, valid UTF-8, and no Unicode white space, control character or "/" in it:
// a name the person may type for something.
bool text_is_plain_token(std::string_view text);

} // namespace quarnel::state
