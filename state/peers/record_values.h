// state/peers/record_values.h: the value reader the presence, letter and relay readers share: a
// JSON value read as a text, a plain unsigned number or something skipped; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.h"

namespace quarnel::state {

// One value of a peer record as read. A text is decoded and valid UTF-8; a number was written
// with digits only and fits 64 bits; every other value (a signed, fractional or oversized number,
// true, false, null, an object, an array) is Other.
struct RecordValue {
    enum class Kind : uint8_t { Text, Number, Other } kind = Kind::Other;
    std::string text;
    uint64_t number = 0;
};

// Reads the value at the reader's position; none for a JSON error, a bad escape or a string that
// is not valid UTF-8, which makes the whole record unreadable.
std::optional<RecordValue> record_value_read(json::JsonReader& reader);

// Walks one object, handing each key (decoded) and its value to `take`; false at the first error
// or when the text (after JSON white space) does not begin with "{". Text after the closing brace
// is not looked at.
template <class Take>
bool record_object_walk(std::string_view text, Take&& take)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return true;
        std::string name;
        if (!json::json_unescape_into((*key)->bytes, name))
            return false;
        std::optional<RecordValue> value = record_value_read(reader);
        if (!value)
            return false;
        take(name, std::move(*value));
    }
}

} // namespace quarnel::state
