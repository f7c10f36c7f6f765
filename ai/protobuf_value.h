// ai/protobuf_value.h: google.protobuf.Value, Struct and ListValue read into JSON text; pure functions, any thread.
//
// The Cursor service sends tool-call arguments as a map of Values. Each entry is checked
// first (`proto_value_check`, writes nothing), then converted (`proto_value_to_json`), so
// nothing is written for arguments that would fail. Messages are held to
// PROTO_MESSAGE_CAP, again at every nested message, and Values nest at most 33 levels.
#pragma once

#include "ai/protobuf.h"

#include <string>
#include <string_view>

namespace quarnel::ai {

// The deepest `depth` a Value may be read at; one more is TooDeep.
inline constexpr unsigned PROTO_VALUE_MAX_DEPTH = 32;

struct ProtoMapEntry {
    std::string_view key;   // valid UTF-8; empty when the entry has none
    std::string_view value; // the nested Value message; empty when the entry has none
};

// One MapEntry of a string-to-Value map. Later occurrences of field 1 or 2 replace earlier ones.
ProtoResult<ProtoMapEntry> proto_map_entry_read(std::string_view bytes);

// Checks a Value message completely without producing anything.
ProtoResult<void> proto_value_check(std::string_view bytes, unsigned depth);

// Appends the JSON text of a Value message, without spaces. On an error what was already
// appended stays; the caller drops the whole output.
ProtoResult<void> proto_value_to_json(std::string_view bytes, std::string& out, unsigned depth);

// A JSON string: quote, backslash, tab, line feed and carriage return escaped by their
// letters, other bytes below 0x20 as \u00xx; everything else copied unchanged.
void json_text_append_string(std::string& out, std::string_view text);

// A finite double in the fewest digits that read back to it: plain decimal when zero or
// when its magnitude lies in [1e-6, 1e16) (3, 0.25, -0), exponent notation otherwise
// (1e16, 1.5e-7: lower-case e, no plus sign).
void json_text_append_number(std::string& out, double number);

} // namespace quarnel::ai
