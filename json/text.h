// json/text.h: one-shot helpers reading a single value out of a JSON text; pure functions, any thread.
#pragma once

#include "json/reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::json {

// The decoded string when the text (after white space) starts with a complete,
// non-empty string of valid UTF-8; bytes after its closing quote are not examined.
std::optional<std::string> json_parse_string_document(std::string_view text);

// The first top-level member named `key` (compared byte for byte as written, so an
// escaped spelling never matches): its boolean value; false in every other case.
bool json_object_get_bool(std::string_view object_text, std::string_view key);
// As above: its string value decoded (possibly empty); nothing when it is not a
// string, holds a bad escape or invalid UTF-8. Later members of the name are not looked at.
std::optional<std::string> json_object_get_string(std::string_view object_text, std::string_view key);

// A string body decoded leniently with invalid UTF-8 replaced by U+FFFD; nothing
// when an escape is invalid.
std::optional<std::string> json_string_to_owned(std::string_view body);
// The same, but nothing when the decoded bytes are not valid UTF-8: outside answers whose
// strings are kept only when whole (image providers' answers, the image tool's arguments).
std::optional<std::string> json_string_decode_strict(std::string_view body);

// The string value at the reader decoded and owned: escapes undone (a bad one fails as
// InvalidEscape at its offset in the reader's text) and invalid UTF-8 replaced by U+FFFD.
JsonResult<std::string> json_read_owned_string(JsonReader& reader);
// The same string passed over: fails exactly where the reading fails, copies nothing.
JsonResult<void> json_check_owned_string(JsonReader& reader);
// The string value at the reader owned, for formats that repair nothing: none when it is not a
// string, an escape is bad or the text is not valid UTF-8.
std::optional<std::string> json_read_strict_string(JsonReader& reader);

// Keeps a member a record reader does not know: skips the value at the reader and
// appends `"key":value` to `members` (with "," first when it is not empty). The key
// is as read, escapes undecoded. On failure nothing is appended.
JsonResult<void> json_append_raw_value(std::string& members, std::string_view raw_key, JsonReader& reader);

// True when the whole text is exactly one JSON value under the strict grammar
// (brackets matched, commas and colons in place, no trailing comma, valid numbers,
// literals and escapes, no raw control bytes in strings, valid UTF-8), with at most
// JSON_MAX_DEPTH nested containers and only white space around it. For inserting
// outside text raw into JSON output.
bool json_text_is_valid(std::string_view text);

} // namespace quarnel::json
