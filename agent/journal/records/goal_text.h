// agent/journal/records/goal_text.h: the text normalisers the journal's record readers and the
// standing-goal engine share: the owned string read, byte-limited cuts, the comparison key of a
// goal text, the test for a real value and the cleaning of an idea. Pure functions, any thread.
//
// Lengths are bytes of UTF-8; no cut splits a character, and a cut text ends in "…" (three
// bytes). White space is Unicode White_Space unless a function says otherwise.
#pragma once

// The owned string read (`json_read_owned_string`) is among the shared value readers.
#include "agent/journal/records/record_json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::agent {

// The text whole when it has at most `limit` bytes; else its longest prefix of at most `limit`
// bytes that ends on a character boundary, followed by "…" (so up to limit + 3 bytes).
std::string text_clip_bytes(std::string_view text, size_t limit);

// The words of the text joined by single spaces; when that is over `limit` bytes, cut at a
// character boundary within limit - 3 bytes and "…" appended: at most `limit` bytes in all.
std::string text_collapse_clip(std::string_view text, size_t limit);

// The text up to its first line feed (a carriage return before it dropped), trimmed.
std::string text_first_line(std::string_view text);

// The comparison key of a text: trailing spaces, full stops and "…" removed, lower-cased
// (full Unicode), white space collapsed to single spaces.
std::string text_norm_key(std::string_view text);
bool text_same_norm_key(std::string_view a, std::string_view b);

// False for a blank text or a placeholder ("-", "n/a", "none", "unknown", "no evidence", ...),
// case and trailing full stops aside.
bool text_is_real_value(std::string_view text);

// The idea as the goal engine keeps it: star markers and everything after its first line
// removed, made terminal-safe, cut at 180 bytes; the empty text when it is a placeholder,
// "empty", or holds no letter or digit.
std::string goal_idea_clean(std::string_view text);

// A proven requirement and its evidence, each cut at 160 bytes.
std::pair<std::string, std::string> goal_proven_clip_pair(std::string_view requirement, std::string_view evidence);

} // namespace quarnel::agent
